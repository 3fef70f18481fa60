// Saving staged row edits on MySQL: every table checked first, then all
// statements in one transaction on one pooled connection.

#include <optional>
#include <string_view>
#include <vector>

#include "core/cancel/run_cancelable.h"
#include "core/dialect/row_edits.h"
#include "core/dialect/save_plan.h"
#include "core/dialect/quoting.h"
#include "core/engines/mysql/mysql_catalog.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/error/db_error_mapping.h"
#include "core/error/read_only_error.h"

namespace vesk::core {

namespace {

bool has_edits(const TableEdits& edits) {
  return !edits.updates.empty() || !edits.inserts.empty() || !edits.deletes.empty();
}

// The statements of a save mostly share a few texts, so each runs through
// the connection's kept prepared statement: once prepared, a statement costs
// one round trip, its values alone. One the server will not prepare runs as
// before, prepared for the one call.
base::Async<DbResult<std::uint64_t>> affected_rows(MySqlConnection& connection, const RowStatement& statement) {
  std::vector<std::optional<std::string_view>> values;
  values.reserve(statement.params.size());
  for (const std::optional<std::string>& param : statement.params) {
    values.push_back(param ? std::optional<std::string_view>(*param) : std::nullopt);
  }
  auto bound = co_await connection.execute_bound(statement.sql, values);
  if (!bound) co_return db_fail(std::move(bound.error()));
  if (*bound) co_return **bound;
  auto done = co_await mysql_fetch_rows(connection, statement.sql, statement.params);
  if (!done) co_return db_fail(std::move(done.error()));
  co_return done->affected_rows;
}

// Runs the plan inside the open transaction: the counts, or the failure
// that must roll it back.
base::Async<Result<RowSaveCounts>> run_plan(CancelableConnection<MySqlConnection>& taken,
                                            const std::vector<RowStatement>& plan) {
  RowSaveCounts counts;
  for (const RowStatement& statement : plan) {
    auto done = co_await run_cancelable(taken, affected_rows(*taken.connection, statement));
    if (!done) co_return fail(row_save_error(std::move(done.error()), statement));
    switch (statement.effect.kind) {
      case RowEffect::Kind::Update:
        if (*done != 1) co_return fail(row_conflict_error(statement));
        ++counts.updated;
        break;
      case RowEffect::Kind::Insert:
        ++counts.inserted;
        break;
      case RowEffect::Kind::Delete:
        if (*done != statement.effect.rows) co_return fail(row_conflict_error(statement));
        counts.deleted += statement.effect.rows;
        break;
    }
  }
  co_return counts;
}

// Takes, for each table whose rows were staged by key, the metadata lock
// its writes take (held to the transaction's end, so no change of the
// table's definition can land before the save ends), then reads the key
// under it on the same session.
base::Async<Result<RowSaveCounts>> guard_staged_keys(CancelableConnection<MySqlConnection>& taken,
                                                     const std::vector<const TableEdits*>& tables) {
  for (const TableEdits* table : tables) {
    if (!checks_staged_key(*table)) continue;
    std::string lock = "SELECT 1 FROM " + quote_qualified(SqlDialect::MySql, table->table) + " LIMIT 0 FOR UPDATE";
    std::vector<std::optional<std::string>> none;
    auto locked = co_await run_cancelable(taken, mysql_fetch_rows(*taken.connection, std::move(lock), std::move(none)));
    if (!locked) co_return fail(std::move(locked.error()));
    auto key = co_await load_mysql_key_on(*taken.connection, table->table);
    if (!key) co_return fail(std::move(key.error()));
    if (!staged_key_holds(*table, *key)) co_return fail(key_changed_error());
  }
  co_return RowSaveCounts{};
}

}  // namespace

base::Async<Result<RowSaveCounts>> MySqlEngine::save_rows(const std::vector<TableEdits>& edits) {
  if (read_only_) co_return fail(read_only_error());
  std::vector<const TableEdits*> kept;
  for (const auto& table_edits : edits) {
    if (has_edits(table_edits)) kept.push_back(&table_edits);
  }
  if (kept.empty()) co_return RowSaveCounts{};

  // Every table is checked before a connection is taken, so a refusal
  // leaves the database untouched.
  std::vector<std::vector<RowStatement>> tables;
  for (const TableEdits* table_edits : kept) {
    auto columns = co_await grid_columns(table_edits->table);
    if (!columns) co_return fail(std::move(columns.error()));
    if (!staged_key_holds(*table_edits, key_column_names(*columns))) co_return fail(key_changed_error());
    auto statements = build_row_edit_sql(SqlDialect::MySql, table_edits->table, *columns, CastTypes{},
                                         table_edits->updates, table_edits->inserts, table_edits->deletes);
    if (!statements) co_return fail(std::move(statements.error()));
    // Storage engines without transactions would keep part of the save.
    if (auto atomic = co_await check_atomic_edits(table_edits->table); !atomic) {
      co_return fail(std::move(atomic.error()));
    }
    tables.push_back(std::move(*statements));
  }
  const std::vector<RowStatement> plan = build_row_save_plan(std::move(tables));

  std::optional<std::string> zone;
  for (const TableEdits* table_edits : kept) {
    if (!table_edits->text_settings) continue;
    if (!text_settings_known(EngineKind::MySql, *table_edits->text_settings)) {
      co_return fail(VeskError(ErrorKind::ReadOnly, std::string(unknown_text_settings_text)));
    }
    zone = table_edits->text_settings->time_zone;
  }

  auto taken = co_await cancel_aware_acquire_mysql(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  if (zone) {
    // A TIMESTAMP text names its instant only in the zone it was written
    // in: the result's session's. The pool's sessions keep their own zone,
    // so this one is closed after the save instead of going back.
    taken->connection.close_on_release();
    std::string sql = "SET time_zone = ?";
    std::vector<std::optional<std::string>> params{*zone};
    auto set = co_await run_cancelable(*taken, mysql_fetch_rows(*taken->connection, std::move(sql), std::move(params)));
    if (!set) co_return fail(std::move(set.error()));
  }
  if (auto begun = co_await run_cancelable(*taken, taken->connection->execute("BEGIN")); !begun) {
    co_return fail(std::move(begun.error()));
  }
  auto counts = co_await guard_staged_keys(*taken, kept);
  if (counts) counts = co_await run_plan(*taken, plan);
  if (!counts) {
    // A connection the cancel gave up on is closed, not waited on. A
    // rollback that fails shows the session was killed under the statement
    // (which the server may report as an ordinary error first).
    if (!taken->abandoned.load()) {
      if (auto rolled = co_await taken->connection->execute("ROLLBACK"); !rolled) {
        co_return fail(row_save_connection_gone(std::move(counts.error())));
      }
    }
    co_return fail(std::move(counts.error()));
  }
  auto committed = co_await taken->connection->execute("COMMIT");
  std::expected<void, DbClientError> commit;
  if (!committed) commit = std::unexpected(std::move(committed.error()));
  if (auto saved = row_save_db_error(std::move(commit)); !saved) co_return fail(std::move(saved.error()));
  co_return *counts;
}

base::Async<Result<RowSaveCounts>> MySqlEngine::save_table_rows(TableRef table, std::vector<RowUpdate> updates,
                                                                std::vector<RowInsert> inserts,
                                                                std::vector<RowDelete> deletes) {
  // Moved, not listed in braces: a list would copy every row edit twice.
  std::vector<TableEdits> edits;
  edits.push_back(TableEdits{std::move(table), std::move(updates), std::move(inserts), std::move(deletes)});
  co_return co_await save_rows(edits);
}

}  // namespace vesk::core
