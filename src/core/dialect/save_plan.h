#pragma once
// The statements of one save, over all its tables, and the errors with which
// a save reports a failed statement, a conflict or a dropped connection.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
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

// A save refused because the table's key columns (names or order) are no
// longer those its rows were staged under: kind ReadOnly, and nothing of
// the save is written.
inline constexpr std::string_view key_changed_text =
    "The schema changed. Review or copy the retained draft before discarding it.";
VeskError key_changed_error();
bool is_key_changed_error(const VeskError& error);

// Rows read under session settings that are not known cannot be named
// again: their key texts may mean other values under any settings tried.
inline constexpr std::string_view unknown_text_settings_text =
    "The settings these rows were read under are not known, so they cannot be edited";

// The names of the key columns, in key order.
std::vector<std::string> key_column_names(std::span<const GridColumn> columns);

// Whether the table, keyed by `current` now, may take `edits`: a table with
// updates or deletes must be keyed by the columns they were staged under
// (when the caller named them). Inserts name no row.
bool staged_key_holds(const TableEdits& edits, std::span<const std::string> current);

// Whether the save names rows by key and gives the key it staged them under.
bool checks_staged_key(const TableEdits& edits);

// The commit's outcome: a driver error is mapped, and a connection that
// failed while committing leaves the outcome unknown.
Result<void> row_save_db_error(std::expected<void, DbClientError> commit);

}  // namespace vesk::core
