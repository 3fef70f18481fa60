// Staged row edits of one or more tables saved in one transaction on one
// pooled connection: every statement's effect is checked, and any failure
// rolls everything back.

#include "core/cancel/run_cancelable.h"
#include "core/dialect/save_plan.h"
#include "core/engines/sqlite/sqlite_calls.h"
#include "core/engines/sqlite/sqlite_engine.h"
#include "core/error/db_error_mapping.h"
#include "core/error/read_only_error.h"

namespace vesk::core {

namespace {

bool has_edits(const TableEdits& edits) {
  return !edits.updates.empty() || !edits.inserts.empty() || !edits.deletes.empty();
}

// Runs the plan inside the open transaction; the caller commits or rolls back.
base::Async<Result<RowSaveCounts>> run_plan(CancelableConnection<SqliteConnection>& taken,
                                            const std::vector<RowStatement>& plan) {
  RowSaveCounts counts;
  for (const auto& statement : plan) {
    std::string sql = statement.sql;
    TextParams params = statement.params;
    auto changed =
        co_await run_cancelable(taken, execute_with_params(*taken.connection, std::move(sql), std::move(params)));
    if (!changed) {
      if (changed.error().kind == ErrorKind::Cancelled) co_return fail(std::move(changed.error()));
      co_return fail(row_save_error(std::move(changed.error()), statement));
    }
    switch (statement.effect.kind) {
      case RowEffect::Kind::Update:
        if (*changed != 1) co_return fail(row_conflict_error(statement));
        counts.updated += 1;
        break;
      case RowEffect::Kind::Insert: counts.inserted += 1; break;
      case RowEffect::Kind::Delete:
        if (*changed != statement.effect.rows) co_return fail(row_conflict_error(statement));
        counts.deleted += statement.effect.rows;
        break;
    }
  }
  co_return counts;
}

}  // namespace

base::Async<Result<RowSaveCounts>> SqliteEngine::save_rows(const std::vector<TableEdits>& edits) {
  if (read_only_) co_return fail(read_only_error());
  std::vector<const TableEdits*> kept;
  for (const auto& table : edits) {
    if (has_edits(table)) kept.push_back(&table);
  }
  if (kept.empty()) co_return RowSaveCounts{};

  std::vector<std::vector<RowStatement>> tables;
  for (const TableEdits* table : kept) {
    auto columns = co_await grid_columns(table->table);
    if (!columns) co_return fail(std::move(columns.error()));
    auto statements = build_row_edit_sql(SqlDialect::Sqlite, table->table, *columns, CastTypes{}, table->updates,
                                         table->inserts, table->deletes);
    if (!statements) co_return fail(std::move(statements.error()));
    tables.push_back(std::move(*statements));
  }
  const std::vector<RowStatement> plan = build_row_save_plan(std::move(tables));

  auto taken = co_await cancel_aware_acquire_sqlite(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  auto begun = co_await run_cancelable(*taken, taken->connection->execute("BEGIN"));
  if (!begun) co_return fail(std::move(begun.error()));

  auto counts = co_await run_plan(*taken, plan);
  if (!counts) {
    (void)co_await taken->connection->execute("ROLLBACK");
    co_return fail(std::move(counts.error()));
  }
  auto committed = co_await taken->connection->execute("COMMIT");
  std::expected<void, DbClientError> commit;
  if (!committed) commit = std::unexpected(std::move(committed.error()));
  if (auto saved = row_save_db_error(std::move(commit)); !saved) {
    (void)co_await taken->connection->execute("ROLLBACK");
    co_return fail(std::move(saved.error()));
  }
  co_return *counts;
}

base::Async<Result<RowSaveCounts>> SqliteEngine::save_table_rows(TableRef table, const std::vector<RowUpdate>& updates,
                                                                 const std::vector<RowInsert>& inserts,
                                                                 const std::vector<RowDelete>& deletes) {
  std::vector<TableEdits> edits{TableEdits{std::move(table), updates, inserts, deletes}};
  co_return co_await save_rows(edits);
}

}  // namespace vesk::core
