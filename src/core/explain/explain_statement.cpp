/*
 * Carries one explain from request to finished plan. explain_statement looks up the connection and
 * wraps it in a target; explain_on_target then checks the statement, builds its script, runs it,
 * undoes leftovers and reads the rows. The checks come before the script runs, because an analyzed
 * data change takes effect as soon as it runs. On MySQL they may send queries of their own through
 * the same target, to learn the server's flavour, the current database and the storage engine of
 * the written tables.
 */
#include "core/explain/explain_statement.h"

#include <fmt/format.h>

#include "core/explain/engine_explain_target.h"
#include "core/explain/explain_script.h"
#include "core/explain/plan_reading.h"
#include "core/sql/write_targets.h"

namespace vesk::core {

namespace {

VeskError not_analyzable(std::string message) {
  VeskError error = VeskError::other(std::move(message));
  error.hint = "Explain it without ANALYZE.";
  return error;
}

ScriptStatement statement_of(std::string text) {
  ScriptStatement statement;
  statement.text = std::move(text);
  return statement;
}

// The database a MySQL run resolves unqualified names in, asked where the
// run happens, since a session may have switched it with USE.
base::Async<Result<std::optional<std::string>>> current_database(ExplainTarget& target,
                                                                 std::optional<bool> write_permission) {
  std::vector<ScriptStatement> statements{statement_of("SELECT DATABASE()")};
  auto run = co_await target.run(std::move(statements), write_permission);
  if (!run) co_return fail(std::move(run.error()));
  if (run->last_error) co_return fail(std::move(*run->last_error));
  // No rows, as after a canceled run, counts as no current database, and so does a NULL cell,
  // which SELECT DATABASE() gives when none is selected.
  if (!run->last_rows || run->last_rows->rows.empty() || run->last_rows->rows.front().empty()) {
    co_return std::optional<std::string>();
  }
  co_return run->last_rows->rows.front().front();
}

// ANALYZE runs the data change, and only InnoDB undoes it on rollback.
base::Async<Result<void>> check_innodb_targets(ExplainTarget& target, const ExplainSubject& subject,
                                               std::optional<bool> write_permission) {
  const auto tables = write_target_tables(subject.statement.text, EngineKind::MySql);
  if (!tables) {
    co_return fail(not_analyzable("The tables this data change writes could not be read, so it cannot be analyzed."));
  }
  std::optional<std::string> database;
  // Kept apart from `database` because none is a valid answer. For unqualified targets a and b the
  // server is asked once, at a, and b reuses the answer.
  bool database_read = false;
  for (const ObjectName& table : *tables) {
    TableRef ref{table.schema.value_or(""), table.name};
    if (!table.schema) {
      if (!database_read) {
        auto current = co_await current_database(target, write_permission);
        if (!current) co_return fail(std::move(current.error()));
        database = std::move(*current);
        database_read = true;
      }
      if (database) ref.schema = *database;
    }
    bool innodb = false;
    // Without a schema the table cannot be looked up, so it stays `innodb = false` and the data
    // change is refused.
    if (!ref.schema.empty()) {
      auto answer = co_await target.uses_innodb(ref);
      if (!answer) co_return fail(std::move(answer.error()));
      innodb = *answer;
    }
    if (!innodb) {
      // Names the table as the owner wrote it, without the database filled in above.
      const std::string shown = table.schema ? *table.schema + "." + table.name : table.name;
      co_return fail(not_analyzable(
          fmt::format("Only InnoDB tables roll back, and {} is not one, so this data change cannot be analyzed.",
                      shown)));
    }
  }
  co_return Result<void>{};
}

}  // namespace

base::Async<Result<ExplainPlan>> explain_on_target(ExplainTarget& target, std::string sql, bool analyze,
                                                   std::optional<bool> write_permission) {
  const EngineKind kind = target.kind();
  auto subject = explain_subject(sql, kind);
  if (!subject) co_return fail(std::move(subject.error()));

  bool mariadb = false;
  if (analyze) {
    if (auto allowed = check_analyze(kind, target.read_only(), write_permission, *subject); !allowed) {
      co_return fail(std::move(allowed.error()));
    }
    if (kind == EngineKind::MySql) {
      auto version = co_await target.server_version();
      if (!version) co_return fail(std::move(version.error()));
      // Only the ANALYZE text differs between the two servers, so a plain explain skips this
      // query.
      mariadb = version->find("MariaDB") != std::string::npos;
      if (subject->change) {
        auto checked = co_await check_innodb_targets(target, *subject, write_permission);
        if (!checked) co_return fail(std::move(checked.error()));
      }
    }
  }

  // Has to be known before wrapping: on MySQL a BEGIN inside an open transaction would commit the
  // owner's pending work, so that case takes a savepoint.
  const std::optional<bool> in_transaction = co_await target.session_in_transaction();
  const AnalyzeWrapping wrapping = analyze_wrapping(analyze, target.read_only(), write_permission, in_transaction);
  ExplainScript script =
      explain_script(kind, explain_statement_text(kind, mariadb, analyze, subject->statement.text), wrapping);

  // Passes a copy of the statements; `script` is still needed for its clean-up and its statement
  // text.
  auto run = co_await target.run(script.statements, write_permission);
  if (!run) co_return fail(std::move(run.error()));
  // A run stopped before its opening BEGIN or SAVEPOINT has nothing to
  // undo, and a ROLLBACK TO of a savepoint never set would fail and so
  // abort the tab's own open transaction.
  const bool wrapping_began = run->first_not_run && *run->first_not_run > 0;
  // A value in `in_transaction` means there is a session; without one, the run itself rolls back
  // what it left open. For BEGIN, EXPLAIN, ROLLBACK, a `first_not_run` of 2 means the ROLLBACK is
  // still due, while none means everything ran. Repeating a ROLLBACK TO that already ran does no
  // harm, since the savepoint outlives it.
  if (in_transaction.has_value() && wrapping_began && !script.cleanup.empty()) {
    // The closing statements did not all run, so the analyzed statement's
    // effects may still be there; undo them whatever stopped the run.
    auto cleanup = co_await target.run_cleanup(script.cleanup);
    // The run's own error is the cause the owner needs to see, so a clean-up failure is reported
    // only when the run had none.
    if (!run->last_error) {
      if (!cleanup) co_return fail(std::move(cleanup.error()));
      if (cleanup->last_error) co_return fail(std::move(*cleanup->last_error));
    }
  }
  // Checked before the rows, so rows that arrived ahead of an error are not shown as a plan.
  if (run->last_error) co_return fail(std::move(*run->last_error));
  if (!run->last_rows) co_return fail(VeskError::other("The engine returned no plan rows or execution was canceled"));

  ExplainPlan plan;
  plan.statement = std::move(script.statement);
  plan.analyzed = analyze;
  // Built before the nodes, which are parsed from this text on engines other than SQLite.
  plan.native = native_plan_text(*run->last_rows);
  plan.nodes = read_plan_nodes(kind, *run->last_rows, plan.native);
  co_return plan;
}

base::Async<Result<ExplainPlan>> explain_statement(const OpenConnections& connections, ExplainRequest request) {
  Result<EngineHandle> engine = connections.find_open_connection(request.connection_id);
  if (!engine) co_return fail(std::move(engine.error()));
  EngineExplainTarget target(std::move(*engine), std::move(request.session), request.cancel);
  // Awaited here rather than handed on, because the inner coroutine holds a reference to the local
  // `target`.
  co_return co_await explain_on_target(target, std::move(request.sql), request.analyze, request.write_permission);
}

}  // namespace vesk::core
