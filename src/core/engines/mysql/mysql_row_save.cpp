// Saving staged row edits on MySQL: every table checked before anything is
// written, then all statements in one transaction on one pooled connection.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/cancel/run_cancelable.h"
#include "core/dialect/row_edits.h"
#include "core/dialect/save_plan.h"
#include "core/dialect/quoting.h"
#include "core/engines/mysql/mysql_catalog.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/engines/mysql/mysql_session_setup.h"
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

// The result sets of `compound`; none when the server could not parse it,
// which means nothing of it ran.
base::Async<DbResult<std::optional<std::vector<MySqlRows>>>> result_sets_if_parsed(MySqlConnection& connection,
                                                                                    std::string compound) {
  auto sets = co_await mysql_fetch_result_sets(connection, std::move(compound));
  if (sets) co_return std::optional<std::vector<MySqlRows>>(std::move(*sets));
  if (is_mysql_parse_error(sets.error())) co_return std::optional<std::vector<MySqlRows>>();
  co_return db_fail(std::move(sets.error()));
}

// Ends the transaction after `failure`, as every failed save does: a
// connection the cancel gave up on is closed, not waited on; a rollback
// that fails shows the session was killed under the statement (which the
// server may report as an ordinary error first).
base::Async<Result<RowSaveCounts>> rolled_back(CancelableConnection<MySqlConnection>& taken, VeskError failure) {
  if (!taken.abandoned.load()) {
    if (auto rolled = co_await taken.connection->execute("ROLLBACK"); !rolled) {
      co_return fail(row_save_connection_gone(std::move(failure)));
    }
  }
  co_return fail(std::move(failure));
}

base::Async<Result<RowSaveCounts>> committed(CancelableConnection<MySqlConnection>& taken, RowSaveCounts counts) {
  auto done = co_await taken.connection->execute("COMMIT");
  std::expected<void, DbClientError> commit;
  if (!done) commit = std::unexpected(std::move(done.error()));
  if (auto saved = row_save_db_error(std::move(commit)); !saved) co_return fail(std::move(saved.error()));
  co_return counts;
}

// MariaDB: the transaction's start, each table's lock and everything the
// save checks of it, read under that lock, as one compound statement: one
// round trip before the writes, and the columns the statements are built
// from cannot change before the commit. None when the session cannot parse
// a compound statement (nothing ran); the caller then saves step by step.
base::Async<std::optional<Result<RowSaveCounts>>> save_in_one_reading(const MySqlEngine& engine,
                                                                      const std::vector<const TableEdits*>& kept,
                                                                      const std::optional<std::string>& zone) {
  using Outcome = std::optional<Result<RowSaveCounts>>;
  auto taken = co_await cancel_aware_acquire_mysql(engine);
  if (!taken) co_return Outcome(fail(std::move(taken.error())));
  MySqlConnection& connection = *taken->connection;
  std::vector<std::string> statements;
  if (zone) {
    // A TIMESTAMP text names its instant only in the zone it was written
    // in: the result's session's. The pool's sessions keep their own zone,
    // so this one is closed after the save instead of going back.
    taken->connection.close_on_release();
    auto set = mysql_inline_catalog_params(connection, "SET time_zone = ?", {*zone});
    if (!set) co_return std::nullopt;
    statements.push_back(std::move(*set));
  }
  statements.emplace_back("START TRANSACTION");
  for (const TableEdits* table : kept) {
    auto readings = mysql_save_target_readings(connection, table->table, checks_staged_key(*table));
    if (!readings) co_return std::nullopt;
    for (std::string& reading : *readings) statements.push_back(std::move(reading));
  }
  auto sets = co_await run_cancelable(*taken, result_sets_if_parsed(connection, mysql_compound_statement(statements)));
  if (!sets) co_return Outcome(co_await rolled_back(*taken, std::move(sets.error())));
  if (!*sets) co_return std::nullopt;
  const std::vector<MySqlRows>& read = **sets;

  std::vector<std::vector<RowStatement>> tables;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const TableEdits& table = *kept[i];
    const std::size_t first = i * mysql_save_target_sets;
    const std::span<const MySqlRows> target =
        read.size() >= first + mysql_save_target_sets ? std::span<const MySqlRows>(read).subspan(first, mysql_save_target_sets)
                                                      : std::span<const MySqlRows>();
    auto columns = mysql_save_target_of(table.table, target);
    if (!columns) co_return Outcome(co_await rolled_back(*taken, std::move(columns.error())));
    if (!staged_key_holds(table, key_column_names(*columns))) {
      co_return Outcome(co_await rolled_back(*taken, key_changed_error()));
    }
    auto built = build_row_edit_sql(SqlDialect::MySql, table.table, *columns, CastTypes{}, table.updates,
                                    table.inserts, table.deletes);
    if (!built) co_return Outcome(co_await rolled_back(*taken, std::move(built.error())));
    tables.push_back(std::move(*built));
  }
  const std::vector<RowStatement> plan = build_row_save_plan(std::move(tables));
  auto counts = co_await run_plan(*taken, plan);
  if (!counts) co_return Outcome(co_await rolled_back(*taken, std::move(counts.error())));
  co_return Outcome(co_await committed(*taken, *counts));
}

}  // namespace

base::Async<Result<RowSaveCounts>> MySqlEngine::save_rows(const std::vector<TableEdits>& edits) {
  if (read_only_) co_return fail(read_only_error());
  std::vector<const TableEdits*> kept;
  for (const auto& table_edits : edits) {
    if (has_edits(table_edits)) kept.push_back(&table_edits);
  }
  if (kept.empty()) co_return RowSaveCounts{};

  std::optional<std::string> zone;
  for (const TableEdits* table_edits : kept) {
    if (!table_edits->text_settings) continue;
    if (!text_settings_known(EngineKind::MySql, *table_edits->text_settings)) {
      co_return fail(VeskError(ErrorKind::ReadOnly, std::string(unknown_text_settings_text)));
    }
    zone = table_edits->text_settings->time_zone;
  }
  auto version = co_await server_version();
  if (!version) co_return fail(std::move(version.error()));
  if (is_mariadb_version(*version)) {
    if (auto saved = co_await save_in_one_reading(*this, kept, zone)) co_return std::move(*saved);
  }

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
  if (!counts) co_return co_await rolled_back(*taken, std::move(counts.error()));
  co_return co_await committed(*taken, *counts);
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
