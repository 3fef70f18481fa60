#pragma once
// The statements of one save, over all its tables, and the errors with which
// a save reports a failed statement, a conflict or a dropped connection.

#include <cstdint>
#include <expected>
#include <vector>

#include "core/error/db_client_error.h"
#include "core/dialect/row_edits.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

struct RowSaveCounts {
  std::uint64_t updated = 0;
  std::uint64_t inserted = 0;
  std::uint64_t deleted = 0;

  friend bool operator==(const RowSaveCounts&, const RowSaveCounts&) = default;
};

// Table by table in the given order; `change` and `total` count over the
// whole save.
std::vector<RowStatement> build_row_save_plan(std::vector<std::vector<RowStatement>> tables);

// The mapped failure of one statement, with the change it carried. A
// statement cut off by a dropped connection may have been written: its
// outcome is unknown.
VeskError row_save_error(VeskError error, const RowStatement& statement);

// A save's failure after which its connection no longer answered (the
// server ended the session while a statement ran, which some servers report
// as an ordinary error first): the outcome is unknown, whatever the error
// said. The detail stays.
VeskError row_save_connection_gone(VeskError error);

// The statement changed a different number of rows than it was made for.
VeskError row_conflict_error(const RowStatement& statement);

// The commit's outcome: a driver error is mapped, and a connection that
// failed while committing leaves the outcome unknown.
Result<void> row_save_db_error(std::expected<void, DbClientError> commit);

}  // namespace vesk::core
