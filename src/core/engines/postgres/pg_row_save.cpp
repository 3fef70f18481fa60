// Staged row edits of one or more tables written in one transaction: every
// statement must touch exactly the rows it was made for, or nothing stays.

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/cancel/run_cancelable.h"
#include "core/dialect/quoting.h"
#include "core/dialect/row_edits.h"
#include "core/dialect/save_plan.h"
#include "core/engines/postgres/pg_canceller.h"
#include "core/engines/postgres/pg_catalog.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/engines/postgres/pg_reading.h"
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

// One row when the table, found by schema and name, is keyed by the names
// bound from $3 on, in that order; none otherwise. The key is found as the
// grid finds it: the primary key, or else the smallest usable unique index.
constexpr std::string_view key_check_sql =
    "SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "WHERE n.nspname = $1 AND c.relname = $2 AND COALESCE(\n"
    "(SELECT array_agg(a.attname::text ORDER BY x.ord) FROM pg_index i CROSS JOIN LATERAL unnest(i.indkey::int2[]) "
    "WITH ORDINALITY AS x(attnum, ord)\n"
    "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = x.attnum WHERE i.indrelid = c.oid AND i.indisprimary),\n"
    "(SELECT (SELECT array_agg(a.attname::text ORDER BY x.ord) FROM unnest(i.indkey::int2[]) WITH ORDINALITY AS "
    "x(attnum, ord)\n"
    "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = x.attnum WHERE x.ord <= i.indnkeyatts)\n"
    "FROM pg_index i WHERE i.indrelid = c.oid AND i.indisunique AND i.indisvalid AND i.indpred IS NULL AND NOT (0 = "
    "ANY(i.indkey::int2[]))\n"
    "AND (SELECT bool_and(a.attnotnull) FROM unnest(i.indkey::int2[]) WITH ORDINALITY AS x(attnum, ord)\n"
    "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = x.attnum WHERE x.ord <= i.indnkeyatts)\n"
    "ORDER BY i.indnkeyatts, i.indexrelid LIMIT 1)) = ARRAY[{}]::text[]";

// A statement sent before the plan, inside its transaction: the lock the
// table's writes take, then the check that its key is still the staged one.
struct Guard {
  std::string sql;
  std::vector<std::optional<std::string>> params;
  bool key_check = false;
};

// The table's writes lock it against a change of its key until the
// transaction ends; taken first, the key read after it stays true for
// every statement of the save.
void add_key_guards(std::vector<Guard>& guards, const TableEdits& edits) {
  if (!checks_staged_key(edits)) return;
  guards.push_back({"LOCK TABLE " + quote_qualified(SqlDialect::Postgres, edits.table) + " IN ROW EXCLUSIVE MODE",
                    {}, false});
  Guard check;
  check.key_check = true;
  check.params = {edits.table.schema, edits.table.name};
  std::string placeholders;
  for (std::size_t i = 0; i < edits.key_columns.size(); ++i) {
    if (i > 0) placeholders += ", ";
    placeholders += fmt::format("${}::text", i + 3);
    check.params.emplace_back(edits.key_columns[i]);
  }
  check.sql = fmt::format(fmt::runtime(key_check_sql), placeholders);
  guards.push_back(std::move(check));
}

// With the COMMIT in the same pipeline nothing on the client can stop it
// after a wrong answer, so each check fails its own statement instead: the
// server then skips every statement after it, the COMMIT included. The
// failure is a division by zero, read back by the statement's position.
constexpr std::string_view check_failed_state = "22012";

std::string failing_key_check(const std::string& check) {
  return "SELECT 1 / count(*)::int FROM (" + check + ") AS vesk_key";
}

// The write with its own row count compared to what it was made for. The
// wrapped statement runs exactly once and to its end whatever reads it, and
// an aggregate always gives its row, so the comparison is always made.
std::string failing_on_conflict(const RowStatement& statement) {
  std::uint64_t rows = 1;
  switch (statement.effect.kind) {
    case RowEffect::Kind::Update:
      break;
    case RowEffect::Kind::Delete:
      rows = statement.effect.rows;
      break;
    case RowEffect::Kind::Insert:
      return statement.sql;
  }
  return fmt::format("WITH vesk_written AS ({} RETURNING 1) SELECT 1 / (count(*) = {})::int FROM vesk_written",
                     statement.sql, rows);
}

// The settings a result's texts were read under, for the transaction only:
// a date key read as "08/03/2020" under "SQL, DMY" is the 8th of March only
// when read back under that style.
void add_text_settings(std::vector<Guard>& guards, const std::vector<TableEdits>& edits) {
  for (const TableEdits& table : edits) {
    if (!table.text_settings) continue;
    const ResultTextSettings& settings = *table.text_settings;
    guards.push_back({"SELECT set_config('DateStyle', $1, true), set_config('IntervalStyle', $2, true), "
                      "set_config('TimeZone', $3, true), set_config('extra_float_digits', $4, true)",
                      {settings.date_style, settings.interval_style, settings.time_zone, settings.extra_float_digits},
                      false});
    return;
  }
}

// Statements sent ahead of the answer being read. A round trip per
// statement cost more than the server's work on it; the window keeps what
// waits in either direction small.
constexpr std::size_t statements_in_flight = 128;

// The next pipelined answer, with the driver's own error kept: once the
// COMMIT is on its way, what matters is whether the server answered the
// statement with an error of its own, which a stop's "Stopped" would hide.
base::Async<DbResult<std::uint64_t>> answer_keeping(PgConnection& connection, std::optional<DbClientError>& raw) {
  auto answer = co_await connection.pipeline_result();
  if (!answer) raw = answer.error();
  co_return answer;
}

// The save's failure once its COMMIT may have reached the server: nothing
// tells whether it ran, and the connection is not trusted again.
VeskError commit_in_doubt(CancelableConnection<PgConnection>& taken, VeskError error) {
  taken.abandoned.store(true);
  return row_save_connection_gone(std::move(error));
}

// Runs the guards (the transaction's BEGIN first), then the plan,
// pipelined, with the pipeline's sync right behind the last statement; the
// first failure or conflict. Without `with_commit` nothing commits here: the
// caller sends COMMIT only once every answer was read and checked.
// Statements sent after a failed one are skipped by the server and those
// after a conflict or a changed key are undone with the rest by the caller's
// rollback. With `with_commit` the guards and writes are the failing forms
// and the COMMIT goes in the same pipeline, so the save takes one round
// trip; from the moment it is sent, the outcome is known only from the
// server's answers, so nothing is given up on unread.
base::Async<Result<RowSaveCounts>> run_plan(CancelableConnection<PgConnection>& taken, const std::vector<Guard>& guards,
                                            const std::vector<RowStatement>& plan, bool with_commit) {
  RowSaveCounts counts;
  const std::size_t writes = guards.size() + plan.size();
  const std::size_t total = writes + (with_commit ? 1 : 0);
  std::vector<std::string> failing;
  if (with_commit) {
    for (const RowStatement& statement : plan) failing.push_back(failing_on_conflict(statement));
  }
  static const std::string commit = "COMMIT";
  static const std::vector<std::optional<std::string>> no_params;
  bool commit_sent = false;
  std::size_t sent = 0;
  for (std::size_t read = 0; read < total; ++read) {
    const bool all_sent = sent == total;
    for (; sent < total && sent - read < statements_in_flight; ++sent) {
      const bool guard = sent < guards.size();
      const bool is_commit = sent == writes;
      const std::string& sql = is_commit ? commit
                               : guard   ? guards[sent].sql
                               : with_commit ? failing[sent - guards.size()]
                                             : plan[sent - guards.size()].sql;
      const auto& params = is_commit ? no_params : guard ? guards[sent].params : plan[sent - guards.size()].params;
      if (is_commit) commit_sent = true;
      auto sending = commit_sent ? run_cancelable_started(taken, taken.connection->pipeline_send(sql, params))
                                 : run_cancelable(taken, taken.connection->pipeline_send(sql, params));
      if (auto done = co_await std::move(sending); !done) {
        if (commit_sent) co_return fail(commit_in_doubt(taken, std::move(done.error())));
        if (guard) co_return fail(std::move(done.error()));
        co_return fail(row_save_error(std::move(done.error()), plan[sent - guards.size()]));
      }
    }
    if (!all_sent && sent == total) {
      auto syncing = commit_sent ? run_cancelable_started(taken, taken.connection->pipeline_sync())
                                 : run_cancelable(taken, taken.connection->pipeline_sync());
      if (auto synced = co_await std::move(syncing); !synced) {
        if (commit_sent) co_return fail(commit_in_doubt(taken, std::move(synced.error())));
        co_return fail(std::move(synced.error()));
      }
    }
    std::optional<DbClientError> raw;
    auto answering = commit_sent ? run_cancelable_started(taken, answer_keeping(*taken.connection, raw))
                                 : run_cancelable(taken, answer_keeping(*taken.connection, raw));
    auto affected = co_await std::move(answering);
    // An answer the server did not give (the connection lost, or the stop
    // given up on) leaves a COMMIT already sent undecided.
    const bool server_answered = affected || (raw && raw->error_class == DbErrorClass::Database);
    if (commit_sent && !server_answered) co_return fail(commit_in_doubt(taken, std::move(affected.error())));
    if (read == writes) {
      if (!affected) {
        auto outcome = row_save_db_error(std::unexpected(std::move(*raw)));
        co_return fail(std::move(outcome.error()));
      }
      co_return counts;
    }
    const bool check_failed = with_commit && !affected && raw && raw->code == check_failed_state;
    if (read < guards.size()) {
      if (check_failed && guards[read].key_check) co_return fail(key_changed_error());
      if (!affected) co_return fail(std::move(affected.error()));
      if (guards[read].key_check && *affected != 1) co_return fail(key_changed_error());
      continue;
    }
    const RowStatement& statement = plan[read - guards.size()];
    const bool counted_by_server = with_commit && statement.effect.kind != RowEffect::Kind::Insert;
    if (check_failed && counted_by_server) co_return fail(row_conflict_error(statement));
    if (!affected) co_return fail(row_save_error(std::move(affected.error()), statement));
    // A wrapped write answers with its comparison's one row.
    if (!counted_by_server && conflicts(statement.effect, *affected)) co_return fail(row_conflict_error(statement));
    count(counts, statement.effect);
  }
  co_return counts;
}

}  // namespace

base::Async<Result<RowSaveCounts>> PgEngine::save_rows(const std::vector<TableEdits>& edits) {
  if (read_only()) co_return fail(read_only_error());
  std::vector<std::vector<RowStatement>> tables;
  std::vector<Guard> guards;
  for (const auto& table : edits) {
    if (table.text_settings && !text_settings_known(EngineKind::Postgres, *table.text_settings)) {
      co_return fail(VeskError(ErrorKind::ReadOnly, std::string(unknown_text_settings_text)));
    }
  }
  const bool any = std::any_of(edits.begin(), edits.end(), [](const TableEdits& table) {
    return !table.updates.empty() || !table.inserts.empty() || !table.deletes.empty();
  });
  if (!any) co_return RowSaveCounts{};

  // The columns are read on the connection the save then writes on, with
  // the process id a cancel names in the same round trip.
  auto pooled = co_await take_pg_reading_connection(*this);
  if (!pooled) co_return fail(std::move(pooled.error()));
  auto handle = co_await base::current_cancel_handle();
  if (handle && handle->is_cancelled()) co_return fail(stopped_error());
  guards.push_back({"BEGIN", {}, false});
  add_text_settings(guards, edits);
  std::int32_t pid = 0;
  // A table that a rule rewrites or row security filters could answer a
  // wrapped write otherwise than the write alone: such a save keeps its
  // COMMIT apart.
  bool with_commit = true;
  for (const auto& table : edits) {
    if (table.updates.empty() && table.inserts.empty() && table.deletes.empty()) continue;
    // The types come from the catalog as it is now, not as the grid saw
    // it; the key must be the one the rows were staged under, both now and
    // once the save holds the table's lock.
    auto columns = co_await load_pg_grid_columns_on(*this, **pooled, table.table, pid);
    if (!columns) co_return fail(std::move(columns.error()));
    if (!staged_key_holds(table, key_column_names(columns->columns))) co_return fail(key_changed_error());
    with_commit = with_commit && columns->plain_table;
    add_key_guards(guards, table);
    auto statements = build_row_edit_sql(SqlDialect::Postgres, table.table, columns->columns, columns->types,
                                         table.updates, table.inserts, table.deletes);
    if (!statements) co_return fail(std::move(statements.error()));
    tables.push_back(std::move(*statements));
  }
  const std::vector<RowStatement> plan = build_row_save_plan(std::move(tables));

  // The writes wait as long as the owner lets them; only the readings
  // above were bounded.
  (*pooled)->lift_wait_limit();
  std::shared_ptr<PgCanceller> canceller;
  if (handle) canceller = std::make_shared<PgCanceller>(opts(), pid);
  CancelableConnection<PgConnection> taken(std::move(handle), std::move(canceller), false, std::move(*pooled));
  if (with_commit) {
    for (Guard& guard : guards) {
      if (guard.key_check) guard.sql = failing_key_check(guard.sql);
    }
  }
  auto counts = co_await run_plan(taken, guards, plan, with_commit);
  if (!counts) {
    // A connection given up on is closed on release, which ends the
    // transaction as well; any other gets an explicit rollback. A rollback
    // that fails shows the session was ended under the statement, even when
    // the statement's own error did not say so.
    if (!taken.abandoned.load()) {
      if (auto rolled = co_await taken.connection->execute("ROLLBACK"); !rolled) {
        co_return fail(row_save_connection_gone(std::move(counts.error())));
      }
    }
    co_return fail(std::move(counts.error()));
  }
  if (with_commit) {
    // The sync's answer came right behind the COMMIT's: no round trip. The
    // save is committed whatever this says.
    (void)co_await taken.connection->leave_pipeline();
    co_return *counts;
  }
  // The commit runs to its own outcome, whatever the cancel handle says.
  auto committed = co_await taken.connection->execute("COMMIT");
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
