/*
 * Plans schema changes against the table as the engine reports it now, and applies a reviewed plan
 * only if the table still matches. Planning loads the structure, settles how MySQL reads
 * backslashes and hands over to the draft or batch planner. Applying goes through
 * check_plan_may_run, a fresh load and check_plan_against before run_schema_plan_script runs the
 * statements and counts those that took effect.
 */
#include "core/schema/schema_operations.h"

#include <algorithm>
#include <utility>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/catalog/table_structure.h"
#include "core/run/run_event.h"
#include "core/schema/draft_errors.h"
#include "core/schema/schema_batch.h"
#include "core/schema/table_draft_plan.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

namespace {

// Changing a column is the one case in which the session's backslash rule is asked for.
bool any_change_column(const std::vector<SchemaChange>& changes) {
  return std::any_of(changes.begin(), changes.end(),
                     [](const SchemaChange& c) { return c.is<SchemaChange::ChangeColumn>(); });
}

// Whether MySQL reads backslashes in string literals as escapes, as the
// session's sql_mode says. Asked only for plans that write a literal (a
// column's comment), and only on MySQL.
base::Async<Result<bool>> literal_backslash_escapes(Engine& engine, const std::vector<SchemaChange>& changes) {
  if (engine.kind() != EngineKind::MySql || !any_change_column(changes)) co_return true;
  std::string sql = "SELECT @@SESSION.sql_mode";
  std::vector<std::string> no_params;
  auto rows = co_await engine.query_rows(std::move(sql), std::move(no_params));
  if (!rows) co_return fail(std::move(rows.error()));
  // No row, an empty row or a NULL value gives an empty mode, which counts as backslashes being
  // escapes.
  const std::string mode = !rows->empty() && !rows->front().empty() && rows->front().front() ? *rows->front().front()
                                                                                             : std::string();
  // A mode of STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES gives false.
  co_return mode.find("NO_BACKSLASH_ESCAPES") == std::string::npos;
}

// A text without a line break, even an empty one, is one line; a text with two breaks gives 3.
std::uint32_t line_count(const std::string& text) {
  return 1 + static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

base::Async<Result<SchemaChangePlan>> plan_schema_change(Engine& engine, TableRef table, SchemaChange change) {
  std::optional<TableStructure> structure;
  auto loaded = co_await engine.table_structure(table);
  // Creating reverses the test: the load has to fail with NotFound. Another error, such as a lost
  // connection, says nothing about whether the table exists and is passed on.
  if (change.is<SchemaChange::CreateTable>()) {
    if (loaded) co_return fail(VeskError(ErrorKind::Other, "A table with this name already exists"));
    if (loaded.error().kind != ErrorKind::NotFound) co_return fail(std::move(loaded.error()));
  } else {
    if (!loaded) co_return fail(std::move(loaded.error()));
    structure = std::move(*loaded);
  }
  // Copied before the change is moved into the planner, and kept in this frame while the query
  // that refers to it runs.
  std::vector<SchemaChange> one{change};
  auto escapes = co_await literal_backslash_escapes(engine, one);
  if (!escapes) co_return fail(std::move(escapes.error()));
  co_return plan_table_draft(engine.kind(), table, std::move(structure), std::move(change), true, *escapes);
}

base::Async<Result<SchemaChangePlan>> plan_schema_changes(Engine& engine, TableRef table,
                                                          std::vector<SchemaChange> changes) {
  auto loaded = co_await engine.table_structure(table);
  if (!loaded) co_return fail(std::move(loaded.error()));
  auto escapes = co_await literal_backslash_escapes(engine, changes);
  if (!escapes) co_return fail(std::move(escapes.error()));
  co_return plan_schema_batch(engine.kind(), table, *loaded, changes, *escapes);
}

VeskError schema_plan_outdated_error() {
  return VeskError(ErrorKind::Conflict, "The table changed after this draft was reviewed")
      .with_hint("Your draft is kept. Refresh structure and review the SQL again.");
}

// Needs no query, so a read-only connection or a plan for another engine is refused before the
// table is loaded.
Result<void> check_plan_may_run(const Engine& engine, const SchemaChangePlan& plan) {
  if (engine.read_only()) return fail(read_only_error());
  if (plan.engine != engine.kind()) return fail(draft_error("This draft belongs to another database engine"));
  return Result<void>{};
}

base::Async<Result<void>> verify_schema_plan_current(Engine& engine, const SchemaChangePlan& plan) {
  if (auto may = check_plan_may_run(engine, plan); !may) co_return may;
  auto loaded = co_await engine.table_structure(plan.table);
  co_return check_plan_against(plan, loaded);
}

// Takes the load's result, failure included, because a missing table is the expected state for a
// plan that creates one.
Result<void> check_plan_against(const SchemaChangePlan& plan, const Result<TableStructure>& loaded) {
  if (!loaded) {
    if (loaded.error().kind != ErrorKind::NotFound) return fail(loaded.error());
    // Gone since review: changed. Still missing for a create: as reviewed.
    if (plan.reviewed_structure) return fail(schema_plan_outdated_error());
    return Result<void>{};
  }
  // Without a reviewed structure the plan was to create the table, so finding one now means it
  // appeared since the review.
  if (!plan.reviewed_structure || !table_structure_eq(*plan.reviewed_structure, *loaded)) {
    return fail(schema_plan_outdated_error());
  }
  return Result<void>{};
}

base::Async<Result<ApplyOutcome>> apply_schema_plan(Engine& engine, const SchemaChangePlan& plan) {
  if (auto current = co_await verify_schema_plan_current(engine, plan); !current) {
    co_return fail(std::move(current.error()));
  }
  co_return co_await run_schema_plan_script(engine, plan);
}

base::Async<Result<ApplyOutcome>> run_schema_plan_script(Engine& engine, const SchemaChangePlan& plan) {
  // MySQL commits each DDL statement on its own, so a transaction around
  // them would promise an undo that cannot happen.
  const bool atomic = plan.engine != EngineKind::MySql;
  std::vector<ScriptStatement> statements;
  if (atomic) statements.push_back(ScriptStatement{"BEGIN", 1, 1});
  // Lines are counted within the statement's own text, so a three-line statement gets 1 and 3.
  for (const auto& text : plan.statements) statements.push_back(ScriptStatement{text, 1, line_count(text)});
  if (atomic) statements.push_back(ScriptStatement{"COMMIT", 1, 1});

  // Events are read only after the run has returned. The channel must be unbounded, or a long plan
  // could fill it while nobody reads.
  auto [sender, receiver] = base::unbounded_channel<RunEvent>();
  base::CancelHandle cancel;
  auto run = co_await engine.run_script(statements, 1, 2, cancel, std::move(sender));
  if (!run) co_return fail(std::move(run.error()));

  std::optional<VeskError> failure;
  std::uint64_t count = 0;
  while (auto event = receiver.try_recv()) {
    const auto* finished = std::get_if<RunEvent::StatementFinished>(&event->value);
    if (!finished) continue;
    if (const auto* error = finished->result.error()) {
      // With more than one error, the last one is reported.
      failure = *error;
    } else if (finished->result.outcome()) {
      // BEGIN and COMMIT are not plan statements. With two statements the indexes are 0 for BEGIN,
      // 1 and 2 for the plan and 3 for COMMIT, so only 1 and 2 count.
      const bool wrapper = atomic && (finished->index == 0 || finished->index > plan.statements.size());
      if (!wrapper) ++count;
    }
  }
  // A run can end early without a failed statement; it must not pass for a completed change.
  if (!failure && run->cancelled) failure = VeskError(ErrorKind::Other, "The schema change was stopped");
  ApplyOutcome outcome;
  outcome.atomic = atomic;
  // A failed transaction leaves nothing in effect. If one statement finished before the failure,
  // PostgreSQL and SQLite report 0, while MySQL reports 1.
  outcome.completed_steps = atomic && failure ? 0 : count;
  outcome.failure = std::move(failure);
  co_return outcome;
}

}  // namespace vesk::core
