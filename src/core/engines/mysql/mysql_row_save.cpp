// Saving staged row edits on MySQL: every table checked before anything is
// written, then all statements in one transaction on one pooled connection.

#include <charconv>
#include <optional>
#include <random>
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

// Counts one write that changed `affected` rows into `counts`; false when
// that is not the number of rows the write was made for (a row changed or
// removed meanwhile). An insert that did not fail wrote its row.
bool counted(RowSaveCounts& counts, const RowStatement& statement, std::uint64_t affected) {
  switch (statement.effect.kind) {
    case RowEffect::Kind::Update:
      if (affected != 1) return false;
      ++counts.updated;
      return true;
    case RowEffect::Kind::Insert:
      ++counts.inserted;
      return true;
    case RowEffect::Kind::Delete:
      if (affected != statement.effect.rows) return false;
      counts.deleted += statement.effect.rows;
      return true;
  }
  return false;
}

// Runs the plan inside the open transaction: the counts, or the failure
// that must roll it back.
base::Async<Result<RowSaveCounts>> run_plan(CancelableConnection<MySqlConnection>& taken,
                                            const std::vector<RowStatement>& plan) {
  RowSaveCounts counts;
  for (const RowStatement& statement : plan) {
    auto done = co_await run_cancelable(taken, affected_rows(*taken.connection, statement));
    if (!done) co_return fail(row_save_error(std::move(done.error()), statement));
    if (!counted(counts, statement, *done)) co_return fail(row_conflict_error(statement));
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

// At most this many writes go in one compound statement with their
// commit: the statement stays prepared on the session for the next save of
// the same shape, which a save of many rows seldom has, and a larger save
// writes each statement on its own as before.
constexpr std::size_t writes_in_one_statement = 100;

// The writes of `plan` and their commit as one compound statement, its
// first "?" the save's token, then every write's values in turn. The
// server commits only when every write changed the rows the save requires
// (`counted`'s rule, on ROW_COUNT(), which counts found rows as the client
// does); otherwise it leaves the transaction open for the client's
// rollback. It answers with one row: the step it reached (the write it
// stopped at, or one past the last once the commit was asked for), whether
// the transaction is still open, and each write's count. The step and the
// counts live in user variables (locals would shadow columns of the same
// name): each is set before it is read, under the token that says whose
// save set them, and cleared at the end.
std::string writes_statement(const std::vector<RowStatement>& plan) {
  std::string sql = "BEGIN NOT ATOMIC SET @vesk_save = ?, @vesk_step = 0, @vesk_rows = ''; vesk_writes: BEGIN ";
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const RowStatement& statement = plan[i];
    sql += "SET @vesk_step = " + std::to_string(i + 1) + "; " + statement.sql +
           "; SET @vesk_count = ROW_COUNT(); SET @vesk_rows = CONCAT(@vesk_rows, @vesk_count, ' '); ";
    switch (statement.effect.kind) {
      case RowEffect::Kind::Update:
        sql += "IF @vesk_count <> 1 THEN LEAVE vesk_writes; END IF; ";
        break;
      case RowEffect::Kind::Delete:
        sql += "IF @vesk_count <> " + std::to_string(statement.effect.rows) + " THEN LEAVE vesk_writes; END IF; ";
        break;
      case RowEffect::Kind::Insert:
        break;
    }
  }
  sql += "SET @vesk_step = " + std::to_string(plan.size() + 1) +
         "; COMMIT; END vesk_writes; SELECT @vesk_step, @@in_transaction, @vesk_rows; "
         "SET @vesk_save = NULL, @vesk_step = NULL, @vesk_count = NULL, @vesk_rows = NULL; END";
  return sql;
}

// A number no other save on the session uses, so that what an earlier save
// left in the session's variables is never taken for this one's.
std::string save_token() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::to_string(generator());
}

std::optional<std::uint64_t> number_of(const std::optional<std::string>& cell) {
  if (!cell) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = cell->data() + cell->size();
  auto [at, error] = std::from_chars(cell->data(), end, value);
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

// The answer's one row: the step reached, whether the transaction is open,
// and the count of each write that ran.
struct WritesEnd {
  std::uint64_t step = 0;
  bool open = false;
  std::vector<std::uint64_t> counts;
};

std::optional<WritesEnd> writes_end_of(const std::vector<MySqlRows>& sets) {
  if (sets.size() != 1 || sets[0].rows.size() != 1 || sets[0].rows[0].size() != 3) return std::nullopt;
  const auto& row = sets[0].rows[0];
  const auto step = number_of(row[0]);
  const auto open = number_of(row[1]);
  if (!step || !open || *open > 1 || !row[2]) return std::nullopt;
  WritesEnd end{*step, *open == 1, {}};
  std::string_view counts = *row[2];
  while (!counts.empty()) {
    const std::size_t space = counts.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto count = number_of(std::string(counts.substr(0, space)));
    if (!count) return std::nullopt;
    end.counts.push_back(*count);
    counts.remove_prefix(space + 1);
  }
  return end;
}

// The save's answer does not tell what the server did.
VeskError unclear_answer_error() {
  return VeskError::other("The server's answer to the save does not match its statements");
}

// A save whose commit was asked for and then not confirmed: it may have
// been written. The failure's detail stays.
VeskError commit_unconfirmed(VeskError failure) {
  VeskError error = row_save_connection_gone(std::move(failure));
  error.message = "The save's commit could not be confirmed";
  return error;
}

// The writes and their commit in one round trip: one prepared compound
// statement (`writes_statement`), the values bound, kept prepared on the
// connection. The client still checks each count read back. After a
// compound that ended early (a failed write, a stop, a statement limit)
// the same session says, before anything else, whether the transaction is
// still open and whether the commit was asked for: open, it is rolled back
// and the save answers as a failed write does; closed after the commit was
// asked for, the outcome is unknown. None when the server will not prepare
// the statement (nothing of it ran): the caller writes step by step in the
// same transaction.
base::Async<std::optional<Result<RowSaveCounts>>> written_with_commit(CancelableConnection<MySqlConnection>& taken,
                                                                      const std::vector<RowStatement>& plan) {
  using Outcome = std::optional<Result<RowSaveCounts>>;
  if (plan.empty() || plan.size() > writes_in_one_statement) co_return std::nullopt;
  MySqlConnection& connection = *taken.connection;
  const std::string token = save_token();
  std::vector<std::optional<std::string_view>> values{std::string_view(token)};
  for (const RowStatement& statement : plan) {
    for (const std::optional<std::string>& param : statement.params) {
      values.push_back(param ? std::optional<std::string_view>(*param) : std::nullopt);
    }
  }
  const std::string sql = writes_statement(plan);
  auto ran = co_await run_cancelable(taken, connection.run_sets_bound(sql, values, 1));
  const auto gone = [&] { return taken.abandoned.load() || !connection.reusable(); };
  if (!ran) {
    // Nothing of it was sent to run, unless the cancel gave up on the
    // connection while it ran.
    if (gone()) co_return Outcome(fail(row_save_connection_gone(std::move(ran.error()))));
    co_return Outcome(co_await rolled_back(taken, row_save_error(std::move(ran.error()), plan.front())));
  }
  if (!*ran) co_return std::nullopt;
  MySqlBoundSets& answer = **ran;
  const std::uint64_t commit_step = plan.size() + 1;

  if (const std::optional<WritesEnd> end = writes_end_of(answer.sets)) {
    // The answer came; a failure after it (the clearing cut short) changes
    // nothing of what it says.
    RowSaveCounts counts;
    std::optional<std::size_t> off;
    for (std::size_t i = 0; i < end->counts.size() && i < plan.size() && !off; ++i) {
      if (!counted(counts, plan[i], end->counts[i])) off = i;
    }
    if (!end->open && end->step == commit_step) {
      if (!off && end->counts.size() == plan.size()) co_return Outcome(counts);
      // Committed, though a count is not what the save requires: the
      // server did what its answer does not say.
      co_return Outcome(fail(commit_unconfirmed(unclear_answer_error())));
    }
    if (end->open && off && *off + 1 == end->step && end->counts.size() == end->step) {
      co_return Outcome(co_await rolled_back(taken, row_conflict_error(plan[*off])));
    }
    if (end->open) co_return Outcome(co_await rolled_back(taken, unclear_answer_error()));
    co_return Outcome(fail(commit_unconfirmed(unclear_answer_error())));
  }

  VeskError failure = answer.failure ? map_db_error(std::move(*answer.failure)) : unclear_answer_error();
  if (taken.cancel_handle) failure = cancel_detail::as_cancelled_if(*taken.cancel_handle, std::move(failure));
  if (gone()) co_return Outcome(fail(row_save_connection_gone(std::move(failure))));
  // Not under the cancel: a stopped save still needs this answer.
  auto state = co_await mysql_fetch_result_sets(
      connection, "BEGIN NOT ATOMIC SELECT @@in_transaction, @vesk_save = '" + token + "', @vesk_step; ROLLBACK; END");
  if (!state || state->size() != 1 || state->front().rows.size() != 1 || state->front().rows.front().size() != 3) {
    co_return Outcome(fail(row_save_connection_gone(std::move(failure))));
  }
  const auto& row = state->front().rows.front();
  const std::optional<std::uint64_t> open = number_of(row[0]);
  const bool this_save = number_of(row[1]) == std::optional<std::uint64_t>(1);
  const std::uint64_t step = this_save ? number_of(row[2]).value_or(0) : 0;
  if (open != std::optional<std::uint64_t>(1) && (open != std::optional<std::uint64_t>(0) || step == commit_step)) {
    co_return Outcome(fail(commit_unconfirmed(std::move(failure))));
  }
  // Still open, now rolled back; or ended by the server before the commit
  // was asked for (a deadlock rolls back the whole transaction).
  const RowStatement& failed = step >= 1 && step <= plan.size() ? plan[step - 1] : plan.front();
  co_return Outcome(fail(row_save_error(std::move(failure), failed)));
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
  if (auto written = co_await written_with_commit(*taken, plan)) co_return std::move(*written);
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
