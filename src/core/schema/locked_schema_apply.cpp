#include "core/schema/locked_schema_apply.h"

#include <optional>
#include <utility>

#include "core/schema/schema_operations.h"

namespace vesk::core {

base::Async<LockedReading> SchemaApplySession::run_steps_then_load(std::vector<std::string> steps, TableRef table) {
  LockedReading read;
  for (std::string& step : steps) {
    if (auto done = co_await execute(std::move(step)); !done) {
      read.steps = std::move(done);
      co_return read;
    }
  }
  read.structure.emplace(co_await load_structure(std::move(table)));
  co_return read;
}

base::Async<Result<void>> SchemaApplySession::run_statements(const std::vector<std::string>& statements,
                                                             std::uint64_t& completed) {
  for (const std::string& statement : statements) {
    std::string text = statement;
    if (auto done = co_await execute(std::move(text)); !done) co_return done;
    ++completed;
  }
  co_return Result<void>{};
}

namespace {

// Everything from the lock to the last statement; the first failure.
base::Async<Result<void>> lock_check_and_run(SchemaApplySession& session, const SchemaChangePlan& plan,
                                             const TableLockSteps& steps, std::uint64_t& completed,
                                             std::optional<VeskError>& refused, bool& release_sent) {
  std::vector<std::string> ahead;
  if (steps.atomic) ahead.emplace_back("BEGIN");
  ahead.insert(ahead.end(), steps.limits.begin(), steps.limits.end());
  if (plan.reviewed_structure) ahead.push_back(steps.lock);
  LockedReading read = co_await session.run_steps_then_load(std::move(ahead), plan.table);
  if (!read.steps) co_return std::move(read.steps);
  const Result<TableStructure>& loaded = *read.structure;
  if (auto current = check_plan_against(plan, loaded); !current) {
    refused = current.error();
    co_return current;
  }
  if (steps.atomic && session.runs_statement_lists()) {
    // The transaction's end goes with the statements, one round trip for
    // all: the server runs it only once every statement succeeded, and the
    // first failure leaves the transaction to the undo. A line end closes a
    // statement's trailing comment. A cancel can then reach the COMMIT, but
    // only before it made anything durable: the COMMIT fails and nothing
    // took effect, or it ends applied.
    std::string text;
    for (const std::string& statement : plan.statements) text += statement + "\n;\n";
    text += steps.release;
    release_sent = true;
    if (auto done = co_await session.execute(std::move(text)); !done) co_return done;
    completed = plan.statements.size();
    co_return Result<void>{};
  }
  if (steps.atomic) {
    for (const std::string& statement : plan.statements) {
      std::string text = statement;
      if (auto done = co_await session.execute(std::move(text)); !done) co_return done;
      ++completed;
    }
    co_return Result<void>{};
  }
  co_return co_await session.run_statements(plan.statements, completed);
}

}  // namespace

base::Async<Result<ApplyOutcome>> apply_plan_under_table_lock(SchemaApplySession& session,
                                                              const SchemaChangePlan& plan,
                                                              const TableLockSteps& steps) {
  std::uint64_t completed = 0;
  std::optional<VeskError> refused;
  bool release_sent = false;
  auto ran = co_await lock_check_and_run(session, plan, steps, completed, refused, release_sent);
  ApplyOutcome outcome;
  outcome.atomic = steps.atomic;
  // Without a transaction or a lock (a new table on MySQL) there is nothing
  // to end.
  const bool holds_nothing = !steps.atomic && !plan.reviewed_structure;
  if (!ran) {
    // A session given up on is closed by its owner, which ends its
    // transaction and its locks as well.
    if (!session.abandoned() && !holds_nothing) {
      std::string undo = steps.undo;
      (void)co_await session.execute_to_end(std::move(undo));
    }
    if (refused) co_return fail(std::move(*refused));
    VeskError failure = std::move(ran.error());
    // A statement run on its own commits as it ends; the server may still
    // end one that was let go, so what became of it cannot be told.
    // Nor can it when the transaction's end had gone out with the statement.
    if ((!steps.atomic || release_sent) && session.abandoned()) failure.kind = ErrorKind::OutcomeUnknown;
    outcome.failure = std::move(failure);
    outcome.completed_steps = steps.atomic ? 0 : completed;
    co_return outcome;
  }
  if (holds_nothing || release_sent || (!steps.atomic && session.released_with_statements())) {
    outcome.completed_steps = completed;
    co_return outcome;
  }
  // The COMMIT runs to its own end: a cancel that comes while it is under
  // way cannot take back what the server may already have made durable.
  std::string release = steps.release;
  auto released = co_await session.execute_to_end(std::move(release));
  if (steps.atomic && !released) {
    outcome.failure = std::move(released.error());
    co_return outcome;
  }
  outcome.completed_steps = completed;
  co_return outcome;
}

}  // namespace vesk::core
