/*
 * Opens a PostgreSQL engine and runs its statements so that a user's stop can reach the server.
 * Opening resolves the host if needed, prepares options off the runtime, proves the login with a
 * probe and then builds the pool. A cancelable statement takes a pooled connection, learns its
 * backend process id and builds a PgCanceller from that id, then runs under run_cancelable or
 * run_cancelable_started. Database errors are mapped to the application's errors on the way out.
 */
#include "core/engines/postgres/pg_engine.h"

#include <cstdio>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "base/async/timeout.h"
#include "base/runtime/run_blocking.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/object_list.h"
#include "core/cancel/run_cancelable.h"
#include "core/dialect/filter.h"
#include "core/dialect/row_edits.h"
#include "core/dialect/save_plan.h"
#include "core/dialect/table_queries.h"
#include "core/engine/default_catalog_operations.h"
#include "core/engine/row_count_estimate.h"
#include "core/engine/row_reread.h"
#include "core/engine/tls_name_override.h"
#include "core/engines/postgres/pg_canceller.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/engines/postgres/pg_reading.h"
#include "core/engines/postgres/pg_row_reader.h"
#include "core/engines/postgres/pg_session_setup.h"
#include "core/engines/postgres/session_time_zone.h"
#include "core/error/db_error_mapping.h"
#include "core/run/run_event.h"
#include "core/sql/read_only_issue.h"
#include "core/timeout/connect_deadline.h"
#include "core/timeout/connect_timeout.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

// Where the host resolves to, for verifying the certificate against
// another name: libpq then connects to these addresses over TCP.
base::Async<Result<std::vector<std::string>>> resolve_addresses(std::string host, std::uint16_t port) {
  // The lambda captures nothing and takes its arguments by value, so the coroutine's frame owns
  // all it needs across suspension.
  auto resolve = [](std::string host, std::uint16_t port) -> base::Async<DbResult<std::vector<std::string>>> {
    boost::asio::ip::tcp::resolver resolver(co_await boost::asio::this_coro::executor);
    // as_tuple hands the failure back as a value instead of throwing, which lets it be turned into
    // a DbClientError below.
    auto [error, results] = co_await resolver.async_resolve(host, std::to_string(port),
                                                            boost::asio::as_tuple(boost::asio::use_awaitable));
    const std::string display = fmt::format("could not translate host name \"{}\" to address", host);
    if (error) {
      co_return db_fail(DbClientError::io(IoErrorKind::NotFound, error.message(), display + ": " + error.message()));
    }
    std::vector<std::string> addresses;
    for (const auto& entry : results) {
      std::string address = entry.endpoint().address().to_string();
      // A resolver can list an address more than once; repeats are dropped and the first order is
      // kept, as libpq tries the addresses in turn.
      if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    if (addresses.empty()) {
      co_return db_fail(DbClientError::io(IoErrorKind::NotFound, "no address", display + ": no address"));
    }
    co_return addresses;
  };
  const auto limit = connect_timeout();
  auto resolved = co_await base::with_timeout(limit, resolve(host, port));
  // Two results are nested: the outer one is empty when time ran out, the inner one holds the
  // resolver's own failure.
  if (!resolved) {
    co_return fail(map_connect_error(DbClientError::io(
        IoErrorKind::TimedOut, "timeout expired",
        fmt::format("could not translate host name \"{}\" to address: timeout expired", host))));
  }
  if (!*resolved) co_return fail(map_connect_error(std::move(resolved->error())));
  co_return std::move(**resolved);
}

// What the blocking step hands back to the coroutine: the options with their warnings, and the
// time zone for the pool's session setup.
struct PreparedConnect {
  PgConnectBuild build;
  std::optional<std::string> time_zone;
};

// Files and the environment: off the runtime.
Result<PreparedConnect> prepare_connect(const ConnectionSpec& spec, const std::optional<std::string>& password,
                                        const std::optional<PgTlsTarget>& target) {
  auto built = build_pg_connect_options(spec, password, process_pg_client_defaults(), target);
  if (!built) return fail(std::move(built.error()));
  return PreparedConnect{std::move(*built), session_time_zone(spec.time_zone)};
}


}  // namespace

// Gives a copy made under the lock, so the caller's text stays valid whatever other threads do
// next.
std::optional<std::string> OnceText::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

// The first value wins and is what each caller gets back, so racing callers agree: after set("a"),
// set("b") also returns "a".
std::string OnceText::set(std::string value) {
  std::lock_guard lock(mutex_);
  if (!value_) value_ = std::move(value);
  return *value_;
}

PgEngine::PgEngine(std::shared_ptr<Pool<PgConnection>> pool, PgOptions opts, bool read_only,
                   std::optional<std::string> time_zone)
    : pool_(std::move(pool)), opts_(std::move(opts)), read_only_(read_only), time_zone_(std::move(time_zone)) {}

std::string PgEngine::debug_string() const {
  // The core:: prefix is needed because this method's name hides the free function that prints the
  // options.
  return fmt::format("PgEngine {{ pool: Pool {{ size: {}, idle: {}, closed: {} }}, opts: {}, read_only: {}, "
                     "time_zone: {}, version: {}, _relay: none }}",
                     pool_->size(), pool_->idle(), pool_->is_closed(), core::debug_string(opts_), read_only_,
                     time_zone_ ? fmt::format("{:?}", *time_zone_) : "none",
                     [this] {
                       const auto version = version_.get();
                       return version ? fmt::format("{:?}", *version) : std::string("none");
                     }());
}

// Without a cancel handle in the current task, the process id is not asked for and the result has
// no canceller, which saves a round trip. With one, the id is read before the connection is handed
// out, so the caller's statement can be stopped from its start.
base::Async<Result<CancelableConnection<PgConnection>>> cancel_aware_acquire_pg(const PgEngine& engine) {
  auto pooled = co_await timed_query_pg(engine.pool());
  if (!pooled) co_return fail(std::move(pooled.error()));
  auto handle = co_await base::current_cancel_handle();
  if (!handle) co_return CancelableConnection<PgConnection>(std::nullopt, nullptr, false, std::move(*pooled));
  // A stop that came while waiting for the pool ends the work before another round trip is spent.
  if (handle->is_cancelled()) co_return fail(stopped_error());
  auto pid = co_await pg_backend_pid(**pooled);
  if (!pid) co_return fail(map_db_error(std::move(pid.error())));
  auto canceller = std::make_shared<PgCanceller>(engine.opts(), *pid);
  co_return CancelableConnection<PgConnection>(std::move(*handle), std::move(canceller), false, std::move(*pooled));
}

namespace {

// The rest of a statement's answer; read again from the start when a
// catalog object it looked at was dropped as it ran.
base::Async<DbResult<PgRows>> read_rows_or_again(const PgEngine& engine, PgConnection& connection,
                                                 CancelTarget& statement, std::string sql,
                                                 std::vector<std::optional<std::string>> params,
                                                 std::optional<std::size_t> at_most) {
  // The first read only collects the answer of a statement already sent; sql and params are held
  // back for the second attempt, which sends it anew under the same row limit.
  auto table = co_await pg_read_table_or_cancel(connection, statement, at_most);
  if (table) co_return std::move(table->rows);
  if (!pg_worth_reading_again(table.error(), connection)) co_return db_fail(std::move(table.error()));
  auto again = co_await pg_fetch_table_limited(engine, connection, std::move(sql), std::move(params), at_most);
  if (!again) co_return db_fail(std::move(again.error()));
  co_return std::move(again->rows);
}

// Adapts a table reading to the row type that run_cancelable passes on. The reading is moved in
// and awaited once.
base::Async<DbResult<PgRows>> rows_of(base::Async<DbResult<PgTable>> reading) {
  auto table = co_await std::move(reading);
  if (!table) co_return db_fail(std::move(table.error()));
  co_return std::move(table->rows);
}

}  // namespace

// Saves a round trip by sending the process id query and the statement together, then reading the
// answers in that order. Joined this way the two share a transaction, so this path is for catalog
// and table reads; arbitrary statements go through query_rows.
base::Async<Result<std::vector<RawRow>>> cancel_aware_fetch_rows_pg(const PgEngine& engine, std::string sql,
                                                                   std::vector<std::optional<std::string>> params,
                                                                   std::optional<std::size_t> at_most) {
  auto pooled = co_await take_pg_reading_connection(engine);
  if (!pooled) co_return fail(std::move(pooled.error()));
  PgConnection& connection = **pooled;
  auto handle = co_await base::current_cancel_handle();
  // With nobody able to cancel, neither a process id nor a canceller is needed.
  if (!handle) {
    auto table = co_await pg_fetch_table_limited(engine, connection, std::move(sql), std::move(params), at_most);
    if (!table) co_return fail(map_db_error(std::move(table.error())));
    co_return std::move(table->rows);
  }
  if (handle->is_cancelled()) co_return fail(stopped_error());
  // The statement is sent with its parameters kept for a second read.
  if (auto sent = co_await connection.send_query_params_after(std::string(backend_pid_sql), sql, params); !sent) {
    co_return fail(map_db_error(std::move(sent.error())));
  }
  // The id was asked first, so its answer has to be taken off the connection before the
  // statement's rows can be read.
  auto pid = co_await pg_read_backend_pid(connection);
  if (!pid) {
    // A failed process id skipped the statement; the rest of the answer is
    // read so that the connection goes back to the pool fit for use.
    (void)co_await connection.discard_rest();
    co_return fail(map_db_error(std::move(pid.error())));
  }
  auto canceller = std::make_shared<PgCanceller>(engine.opts(), *pid);
  // Ownership of the connection moves into `taken` here, and `pooled` must not be used afterwards.
  CancelableConnection<PgConnection> taken(std::move(*handle), canceller, false, std::move(*pooled));
  // The statement is already running on the server at this point, unlike in query_rows, where the
  // awaited reading is what sends it.
  co_return co_await run_cancelable_started(
      taken, read_rows_or_again(engine, *taken.connection, *canceller, std::move(sql), std::move(params), at_most));
}

base::Async<Result<std::shared_ptr<PgEngine>>> open_postgres_connection(ConnectionSpec spec,
                                                                        std::optional<std::string> password) {
  std::optional<PgTlsTarget> target;
  // Only a certificate name differing from the host needs addresses from here; otherwise the
  // target stays empty and libpq gets the host as given.
  if (auto name = tls_name_override(spec)) {
    auto addresses = co_await resolve_addresses(spec.host, spec.port.value_or(5432));
    if (!addresses) co_return fail(std::move(addresses.error()));
    target = PgTlsTarget{std::move(*name), std::move(*addresses)};
  }
  // Captures copies, because the work runs outside this coroutine's executor.
  auto prepare = [spec, password, target] { return prepare_connect(spec, password, target); };
  auto prepared = co_await base::run_blocking(std::move(prepare));
  if (!prepared) co_return fail(std::move(prepared.error()));
  // A password file passed over is reported but does not stop the connection.
  for (const auto& warning : prepared->build.warnings) std::fprintf(stderr, "vesk: %s\n", warning.c_str());
  PgOptions options = std::move(prepared->build.options);
  // Set before the options are copied or moved on, so that the engine and the cancellers made from
  // its options share one budget.
  options.budget = std::make_shared<ServerSessionBudget>();

  // The probe proves the server answers and takes the login; it is no pool
  // member and gets no session setup.
  auto probe = co_await connect_with_deadline_pg(options.connect);
  if (!probe) co_return fail(std::move(probe.error()));
  probe->close();

  const auto executor = co_await boost::asio::this_coro::executor;
  // Captures the whole options rather than just `connect`: the copy keeps the private PEM files in
  // place as long as the pool may open connections. It must be made before the options are moved
  // into the engine below.
  Pool<PgConnection>::Connect connect = [options]() { return PgConnection::connect(options.connect); };
  auto pool = Pool<PgConnection>::create(executor, PoolSettings{}, std::move(connect),
                                         pg_after_connect(prepared->time_zone, spec.read_only));
  co_return std::make_shared<PgEngine>(std::move(pool), std::move(options), spec.read_only,
                                       std::move(prepared->time_zone));
}

base::Async<void> PgEngine::close_pool() {
  // Runs still queued for a session place end now instead of opening a
  // session on a connection that is going away.
  if (opts_.budget) opts_.budget->close();
  // Closed after the budget, so no queued run is let through while this waits.
  co_await pool_->close();
}

base::Async<Result<std::vector<RawRow>>> PgEngine::query_rows(std::string sql, std::vector<std::string> params) {
  // Checked before a connection is taken, so a refused statement never reaches the pool or the
  // server.
  if (auto refused = read_only_engine_refusal(read_only_, sql, SqlDialect::Postgres)) {
    co_return fail(std::move(*refused));
  }
  // Any statement may come here, so the process id is asked in a round trip
  // of its own rather than in a pipeline with it: the two would share a
  // transaction.
  auto pooled = co_await take_pg_reading_connection(*this);
  if (!pooled) co_return fail(std::move(pooled.error()));
  auto handle = co_await base::current_cancel_handle();
  if (handle && handle->is_cancelled()) co_return fail(stopped_error());
  // Asked even without a cancel handle, since the reading below takes a canceller in either case.
  auto pid = co_await pg_backend_pid(**pooled);
  if (!pid) co_return fail(map_db_error(std::move(pid.error())));
  auto canceller = std::make_shared<PgCanceller>(opts_, *pid);
  CancelableConnection<PgConnection> taken(std::move(handle), canceller, false, std::move(*pooled));
  // Each parameter becomes a present value; an empty string is bound as an empty string, and NULL
  // cannot be passed through this method.
  std::vector<std::optional<std::string>> bound(params.begin(), params.end());
  co_return co_await run_cancelable(
      taken, rows_of(pg_fetch_table_or_cancel(*taken.connection, *canceller, std::move(sql), std::move(bound))));
}

// Makes the same read-only check as query_rows, then leaves connection, process id and canceller
// to cancel_aware_acquire_pg. `taken` lives in this frame until the run ends, so the connection
// outlasts the statement.
base::Async<Result<std::uint64_t>> PgEngine::execute_cancelable(std::string sql) {
  if (auto refused = read_only_engine_refusal(read_only_, sql, SqlDialect::Postgres)) {
    co_return fail(std::move(*refused));
  }
  auto taken = co_await cancel_aware_acquire_pg(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  co_return co_await run_cancelable(*taken, taken->connection->execute(std::move(sql)));
}

// The engine itself is not consulted: the answer rests on the table reference alone.
base::Async<Result<void>> PgEngine::check_atomic_edits(TableRef table) {
  return default_check_atomic_edits(std::move(table));
}

// As in reread_row below, core:: reaches the free function of the same name, which does the work
// using this engine. The engine must outlive the returned coroutine, which refers to it.
base::Async<Result<std::optional<std::uint64_t>>> PgEngine::estimate_row_count(TableRef table) {
  return core::estimate_row_count(*this, std::move(table));
}

base::Async<Result<std::optional<std::string>>> PgEngine::reread_row(TableRef table, std::vector<GridColumn> columns,
                                                                     std::vector<std::string> key, std::string column) {
  return core::reread_row(*this, std::move(table), std::move(columns), std::move(key), std::move(column));
}

}  // namespace vesk::core
