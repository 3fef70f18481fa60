/*
 * Reads rows from PostgreSQL so that a statement whose answer passes the connection's wait limit
 * is cancelled on the server before the error is returned. Some readings send a query for the
 * backend's process id ahead of their statements and build a canceller from it; the others use a
 * cancel target the caller already holds. The fetching functions repeat a whole reading when an
 * object vanished under it, up to a fixed number of attempts. All of them rely on the limit having
 * been put on the connection beforehand, as happens when it is taken here.
 */
#include "core/engines/postgres/pg_reading.h"

#include <utility>

#include "core/engines/postgres/pg_canceller.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/timeout/connect_timeout.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

base::Async<DbResult<PgTable>> fetch_limited_once(const PgOptions& cancel_with, PgConnection& connection,
                                                  std::string sql, std::vector<std::optional<std::string>> params,
                                                  std::optional<std::size_t> at_most, std::int32_t* pid_out = nullptr) {
  // Both answers come back in sending order, so the process id must be read before the rows.
  if (auto sent = co_await connection.send_query_params_after(std::string(backend_pid_sql), std::move(sql),
                                                              std::move(params));
      !sent) {
    co_return db_fail(std::move(sent.error()));
  }
  // The server answers the process id before it starts the statement, so a
  // limit that passes here leaves nothing running to cancel.
  auto pid = co_await pg_read_backend_pid(connection);
  if (!pid) {
    // A failed process id skipped the statement; the rest of the answer is
    // read so that the connection goes back to the pool fit for use.
    (void)co_await connection.discard_rest();
    co_return db_fail(std::move(pid.error()));
  }
  // Written before the rows are read, so the caller has it even when the statement then fails; if
  // the id itself fails, the caller's value stays untouched.
  if (pid_out != nullptr) *pid_out = *pid;
  // With `at_most` 200, a 201st row makes the reader abandon the connection and return the 200 as
  // a success, so the cancel below is not reached.
  auto table = co_await pg_read_table(connection, at_most);
  // Other failures, such as an error the server reports, need no cancel.
  if (!table && connection.wait_limit_passed()) {
    PgCanceller canceller(cancel_with, *pid);
    co_await canceller.cancel();
  }
  co_return table;
}

base::Async<DbResult<std::vector<PgTable>>> fetch_tables_limited_once(const PgOptions& cancel_with,
                                                                      PgConnection& connection,
                                                                      std::vector<PgPipelinedStatement> statements) {
  // Counted before the process id query joins the list: three statements make a pipeline of four,
  // and the id's answer is consumed separately, leaving three tables to read.
  const std::size_t count = statements.size();
  statements.insert(statements.begin(), PgPipelinedStatement{std::string(backend_pid_sql), {}});
  if (auto sent = co_await connection.send_pipeline(std::move(statements)); !sent) {
    co_return db_fail(std::move(sent.error()));
  }
  auto pid = co_await pg_read_backend_pid(connection);
  if (!pid) {
    (void)co_await connection.discard_rest();
    co_return db_fail(std::move(pid.error()));
  }
  // One failed statement fails the whole call; tables already read are dropped.
  auto tables = co_await pg_read_statement_tables(connection, count);
  if (!tables && connection.wait_limit_passed()) {
    PgCanceller canceller(cancel_with, *pid);
    co_await canceller.cancel();
  }
  co_return tables;
}

}  // namespace

base::Async<DbResult<std::vector<PgTable>>> pg_fetch_tables_limited(const PgEngine& engine, PgConnection& connection,
                                                                    std::vector<PgPipelinedStatement> statements) {
  for (int read = 1;; ++read) {
    // `statements` is copied for each attempt, because an attempt adds to its list and moves it
    // away.
    auto tables = co_await fetch_tables_limited_once(engine.opts(), connection, statements);
    // The order matters: `error()` may be asked for only once success is ruled out. The last
    // permitted attempt is returned whatever its outcome.
    if (tables || read == pg_reads_while_objects_vanish || !pg_worth_reading_again(tables.error(), connection)) {
      co_return tables;
    }
  }
}

std::chrono::steady_clock::duration pg_read_limit() {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(connect_timeout());
}

base::Async<Result<PooledConnection<PgConnection>>> take_pg_reading_connection(const PgEngine& engine) {
  auto taken = co_await timed_query_pg(engine.pool());
  if (!taken) co_return fail(std::move(taken.error()));
  (*taken)->limit_waits(pg_read_limit());
  // The limit is already set here, so the caller's first wait is bounded too.
  co_return std::move(*taken);
}

base::Async<DbResult<PgTable>> pg_fetch_table_limited(const PgEngine& engine, PgConnection& connection,
                                                      std::string sql, std::vector<std::optional<std::string>> params,
                                                      std::optional<std::size_t> at_most) {
  for (int read = 1;; ++read) {
    auto table = co_await fetch_limited_once(engine.opts(), connection, sql, params, at_most);
    if (table || read == pg_reads_while_objects_vanish || !pg_worth_reading_again(table.error(), connection)) {
      co_return table;
    }
  }
}

base::Async<DbResult<PgTable>> pg_fetch_table_limited_with_pid(const PgEngine& engine, PgConnection& connection,
                                                               std::string sql,
                                                               std::vector<std::optional<std::string>> params,
                                                               std::int32_t& pid) {
  for (int read = 1;; ++read) {
    // Passes no row bound; a repeated attempt writes `pid` again.
    auto table = co_await fetch_limited_once(engine.opts(), connection, sql, params, std::nullopt, &pid);
    if (table || read == pg_reads_while_objects_vanish || !pg_worth_reading_again(table.error(), connection)) {
      co_return table;
    }
  }
}

base::Async<DbResult<PgTable>> pg_read_table_or_cancel(PgConnection& connection, CancelTarget& statement,
                                                       std::optional<std::size_t> at_most) {
  auto table = co_await pg_read_table(connection, at_most);
  // The server may still be running the statement, which would hold its
  // locks and its work until its own time limit.
  if (!table && connection.wait_limit_passed()) co_await statement.cancel();
  co_return table;
}

base::Async<DbResult<PgTable>> pg_fetch_table_or_cancel(PgConnection& connection, CancelTarget& statement,
                                                        std::string sql,
                                                        std::vector<std::optional<std::string>> params) {
  for (int read = 1;; ++read) {
    // A failed send returns at once, without a cancel or another attempt.
    if (auto sent = co_await connection.send_query_params(sql, params); !sent) co_return db_fail(std::move(sent.error()));
    auto table = co_await pg_read_table_or_cancel(connection, statement);
    // Inside an open transaction the first error is returned, since a repeat needs an idle
    // connection.
    if (table || read == pg_reads_while_objects_vanish || !pg_worth_reading_again(table.error(), connection)) {
      co_return table;
    }
  }
}

}  // namespace vesk::core
