// Staged row edits of one or more tables written in one transaction: every
// statement must touch exactly the rows it was made for, or nothing stays.

#include "core/cancel/run_cancelable.h"
#include "core/dialect/row_edits.h"
#include "core/dialect/save_plan.h"
#include "core/engines/postgres/pg_catalog.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/error/read_only_error.h"

namespace vesk::core {

namespace {

// Whether the affected-row count shows the row was changed or removed by
// someone else since the grid loaded it.
bool conflicts(const RowEffect& effect, std::uint64_t affected) {
  switch (effect.kind) {
    case RowEffect::Kind::Update:
      return affected != 1;
    case RowEffect::Kind::Delete:
      return affected != effect.rows;
    case RowEffect::Kind::Insert:
      break;
  }
  return false;
}

void count(RowSaveCounts& counts, const RowEffect& effect) {
  switch (effect.kind) {
    case RowEffect::Kind::Update:
      counts.updated += 1;
      break;
    case RowEffect::Kind::Insert:
      counts.inserted += 1;
      break;
    case RowEffect::Kind::Delete:
      counts.deleted += effect.rows;
      break;
  }
}

// Statements sent ahead of the answer being read. A round trip per
// statement cost more than the server's work on it; the window keeps what
// waits in either direction small.
constexpr std::size_t statements_in_flight = 128;

// Runs the plan inside the open transaction, pipelined; the first failure or
// conflict. Statements sent after a failed one are skipped by the server and
// those after a conflict are undone with the rest by the caller's rollback,
// which, like the commit, ends the pipeline first.
base::Async<Result<RowSaveCounts>> run_plan(CancelableConnection<PgConnection>& taken,
                                            const std::vector<RowStatement>& plan) {
  RowSaveCounts counts;
  std::size_t sent = 0;
  for (std::size_t read = 0; read < plan.size(); ++read) {
    for (; sent < plan.size() && sent - read < statements_in_flight; ++sent) {
      const RowStatement& statement = plan[sent];
      auto sending = run_cancelable(taken, taken.connection->pipeline_send(statement.sql, statement.params));
      if (auto done = co_await std::move(sending); !done) co_return fail(row_save_error(std::move(done.error()), statement));
    }
    const RowStatement& statement = plan[read];
    auto answering = run_cancelable(taken, taken.connection->pipeline_result());
    auto affected = co_await std::move(answering);
    if (!affected) co_return fail(row_save_error(std::move(affected.error()), statement));
    if (conflicts(statement.effect, *affected)) co_return fail(row_conflict_error(statement));
    count(counts, statement.effect);
  }
  co_return counts;
}

}  // namespace

base::Async<Result<RowSaveCounts>> PgEngine::save_rows(const std::vector<TableEdits>& edits) {
  if (read_only()) co_return fail(read_only_error());
  std::vector<std::vector<RowStatement>> tables;
  for (const auto& table : edits) {
    if (table.updates.empty() && table.inserts.empty() && table.deletes.empty()) continue;
    // The key and the types come from the catalog as it is now, not as the
    // grid saw it.
    auto columns = co_await load_pg_grid_columns(*this, table.table);
    if (!columns) co_return fail(std::move(columns.error()));
    auto statements = build_row_edit_sql(SqlDialect::Postgres, table.table, columns->columns, columns->types,
                                         table.updates, table.inserts, table.deletes);
    if (!statements) co_return fail(std::move(statements.error()));
    tables.push_back(std::move(*statements));
  }
  if (tables.empty()) co_return RowSaveCounts{};
  const std::vector<RowStatement> plan = build_row_save_plan(std::move(tables));

  auto taken = co_await cancel_aware_acquire_pg(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  auto begun = co_await run_cancelable(*taken, taken->connection->execute("BEGIN"));
  if (!begun) co_return fail(std::move(begun.error()));
  auto counts = co_await run_plan(*taken, plan);
  if (!counts) {
    // A connection given up on is closed on release, which ends the
    // transaction as well; any other gets an explicit rollback. A rollback
    // that fails shows the session was ended under the statement, even when
    // the statement's own error did not say so.
    if (!taken->abandoned.load()) {
      if (auto rolled = co_await taken->connection->execute("ROLLBACK"); !rolled) {
        co_return fail(row_save_connection_gone(std::move(counts.error())));
      }
    }
    co_return fail(std::move(counts.error()));
  }
  // The commit runs to its own outcome, whatever the cancel handle says.
  auto committed = co_await taken->connection->execute("COMMIT");
  std::expected<void, DbClientError> outcome;
  if (!committed) outcome = std::unexpected(std::move(committed.error()));
  if (auto checked = row_save_db_error(std::move(outcome)); !checked) co_return fail(std::move(checked.error()));
  co_return *counts;
}

base::Async<Result<RowSaveCounts>> PgEngine::save_table_rows(TableRef table, std::vector<RowUpdate> updates,
                                                             std::vector<RowInsert> inserts,
                                                             std::vector<RowDelete> deletes) {
  // Moved, not listed in braces: a list would copy every row edit twice.
  std::vector<TableEdits> edits;
  edits.push_back(TableEdits{std::move(table), std::move(updates), std::move(inserts), std::move(deletes)});
  co_return co_await save_rows(edits);
}

}  // namespace vesk::core
