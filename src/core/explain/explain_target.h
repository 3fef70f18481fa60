#pragma once
// What explaining a statement needs of an open connection: its kind and
// flags, its version, and a way to run a few statements and see the last
// rows and error. The core bridge implements it over an `Engine` and, for a
// query tab, the tab's SQL session; tests use a fake.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/engine/engine_kind.h"
#include "core/engine/statement_outcome.h"
#include "core/error/vesk_error.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// What one run of statements reported.
struct ExplainRun {
  std::optional<ResultSet> last_rows;         // the last result set any statement returned
  std::optional<VeskError> last_error;        // the last error event of the run
  std::optional<std::size_t> first_not_run;   // the run's summary: the first statement that did not run
};

class ExplainTarget {
 public:
  virtual ~ExplainTarget() = default;

  virtual EngineKind kind() const = 0;
  virtual bool read_only() const = 0;  // the engine was opened read only
  virtual base::Async<Result<std::string>> server_version() = 0;

  // None without a session. With one, whether it is inside a transaction (a
  // failed one included), read under the session's lock.
  virtual base::Async<std::optional<bool>> session_in_transaction() = 0;

  // Runs the statements in order under the request's cancel handle: on the
  // session when there is one, else as a script of its own with transaction
  // commands allowed and `write_permission`, whose run loop rolls back a
  // transaction left open. An error means the run could not be started.
  virtual base::Async<Result<ExplainRun>> run(std::vector<ScriptStatement> statements,
                                              std::optional<bool> write_permission) = 0;

  // With a session only: runs the statements by themselves under a cancel
  // handle of their own, so a cancelled explain still undoes its effects.
  virtual base::Async<Result<ExplainRun>> run_cleanup(std::vector<ScriptStatement> statements) = 0;

  // MySQL: true when the table is an InnoDB base table; false when it is
  // missing, a view or of another storage engine (`Engine::check_atomic_edits`).
  virtual base::Async<Result<bool>> uses_innodb(TableRef table) = 0;
};

}  // namespace vesk::core
