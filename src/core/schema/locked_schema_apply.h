#pragma once
// A reviewed plan applied on one session that takes the table's lock before
// it reads the table again: the currency check and the plan's statements
// then see one state of the table. A change that landed before the lock is
// refused; one that waits for the lock comes after the applied plan.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/table_structure.h"
#include "core/error/vesk_error.h"
#include "core/schema/schema_change.h"

namespace vesk::core {

// What the statements that take the table's lock and the reading under it
// gave: the first failure of the statements, else the table as read.
struct LockedReading {
  Result<void> steps;
  std::optional<Result<TableStructure>> structure;
};

// The session an apply holds from its first statement to its end.
class SchemaApplySession {
 public:
  virtual ~SchemaApplySession() = default;
  // One statement; a cancel of the apply stops it on the server.
  virtual base::Async<Result<void>> execute(std::string sql) = 0;
  // One statement that runs to its own outcome whatever a cancel says.
  virtual base::Async<Result<void>> execute_to_end(std::string sql) = 0;
  // The table as this session sees it now.
  virtual base::Async<Result<TableStructure>> load_structure(TableRef table) = 0;
  // `steps` (a transaction's start, its limits, the lock) in turn, then the
  // table read as `load_structure` reads it, once every step succeeded; by
  // default one statement at a time. A session that can send them together
  // does, still in that order, each waiting for the one before it.
  virtual base::Async<LockedReading> run_steps_then_load(std::vector<std::string> steps, TableRef table);
  // A statement the server did not give up when asked was abandoned: the
  // session is closed, never used again.
  virtual bool abandoned() const = 0;
  // A plan's statements outside a transaction, each committing as it ends,
  // up to the first failure; `completed` counts those that took effect. By
  // default one `execute` each. A session that sends them together must
  // still tell exactly how many ran when one fails.
  virtual base::Async<Result<void>> run_statements(const std::vector<std::string>& statements,
                                                   std::uint64_t& completed);
  // Whether the last `run_statements` that succeeded also released the
  // table's lock on the server, so that the release need not be sent.
  virtual bool released_with_statements() const { return false; }
  // Whether `execute` takes a text of several statements and runs each only
  // once the one before it succeeded, so that a transaction's statements
  // and its end can go out together.
  virtual bool runs_statement_lists() const { return false; }
};

// How an engine holds a table for an apply.
struct TableLockSteps {
  bool atomic = true;               // the statements run in one transaction, "BEGIN" first
  std::vector<std::string> limits;  // wait limits, set before the lock
  std::string lock;                 // takes the table's lock
  std::string release;              // after the last statement: "COMMIT" or "UNLOCK TABLES"
  std::string undo;                 // after a failure: "ROLLBACK" or "UNLOCK TABLES"
};

// The plan's statements under the table's lock (a create locks nothing: its
// CREATE fails on a name taken meanwhile). The currency check's refusal is
// the error, and then nothing ran; otherwise the outcome says how much of
// the plan took effect. On a session run step by step, a statement
// abandoned to its fate leaves the outcome unknown.
base::Async<Result<ApplyOutcome>> apply_plan_under_table_lock(SchemaApplySession& session,
                                                              const SchemaChangePlan& plan,
                                                              const TableLockSteps& steps);

}  // namespace vesk::core
