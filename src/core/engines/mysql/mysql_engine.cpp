/*
 * Opens a MySQL or MariaDB engine, runs its cancelable statements, reads its version and shuts it
 * down, all around one connection pool. Opening builds the options, tries them with a single login
 * and only then creates the pool. Statements pass the read-only check first, then take a
 * connection through cancel_aware_acquire_mysql and run under run_cancelable, so a refused
 * statement takes no connection. Failures travel back as error Results.
 */
#include "core/engines/mysql/mysql_engine.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/async/cancel_handle.h"
#include "core/cancel/run_cancelable.h"
#include "core/engine/row_count_estimate.h"
#include "core/engine/row_reread.h"
#include "core/engines/mysql/mysql_canceller.h"
#include "core/engines/mysql/mysql_connect_settings.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "core/error/db_error_mapping.h"
#include "core/schema/objects/object_change_plan.h"
#include "core/schema/schema_change.h"
#include "core/sql/read_only_issue.h"
#include "core/timeout/connect_deadline.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {



}  // namespace

std::optional<std::string> VersionCell::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

// The first value stays: a later call drops its argument and gets the stored text back, so the
// version cannot change once it has been shown.
std::string VersionCell::set(std::string value) {
  std::lock_guard lock(mutex_);
  if (!value_) value_ = std::move(value);
  return *value_;
}

MySqlEngine::MySqlEngine(std::shared_ptr<Pool<MySqlConnection>> pool, MySqlConnectOptions opts, bool read_only)
    : pool_(std::move(pool)), opts_(std::move(opts)), read_only_(read_only) {}

std::string MySqlEngine::debug_string() const {
  // Reads the cell only, so printing an engine sends no query; until a version read has succeeded
  // it prints as none.
  const auto version = version_.get();
  return fmt::format("MySqlEngine {{ pool: Pool {{ size: {}, idle: {}, closed: {} }}, opts: {}, version: {}, "
                     "read_only: {}, _relay: none }}",
                     pool_->size(), pool_->idle(), pool_->is_closed(), core::debug_string(opts_),
                     version ? fmt::format("{:?}", *version) : std::string("none"), read_only_);
}

base::Async<Result<CancelableConnection<MySqlConnection>>> cancel_aware_acquire_mysql(const MySqlEngine& engine) {
  auto pooled = co_await timed_query_mysql(engine.pool());
  if (!pooled) co_return fail(std::move(pooled.error()));
  auto handle = co_await base::current_cancel_handle();
  // With no handle nothing can ask for a cancel, so the connection id is not read and no canceller
  // is made.
  if (!handle) co_return CancelableConnection<MySqlConnection>(std::nullopt, nullptr, false, std::move(*pooled));
  // Tested after the wait for a connection, because the task may have been cancelled during that
  // wait.
  if (handle->is_cancelled()) co_return fail(stopped_error());
  // Read before the caller's statement starts: a connection busy with a statement cannot be asked
  // for its id, and the canceller needs it to name its target.
  auto id = co_await mysql_connection_id(**pooled);
  if (!id) co_return fail(map_db_error(std::move(id.error())));
  auto canceller = std::make_shared<MySqlCanceller>(engine.opts(), *id, engine.session_budget());
  co_return CancelableConnection<MySqlConnection>(std::move(*handle), std::move(canceller), false,
                                                  std::move(*pooled));
}

base::Async<Result<std::shared_ptr<MySqlEngine>>> open_mysql_connection(ConnectionSpec spec,
                                                                        std::optional<std::string> password) {
  auto built = build_mysql_connect_options(spec, password);
  if (!built) co_return fail(std::move(built.error()));
  MySqlConnectOptions options = std::move(*built);

  // The probe proves the server answers and takes the login; it is no pool
  // member and gets no session setup.
  auto probe = co_await connect_with_deadline_mysql(options);
  if (!probe) co_return fail(std::move(probe.error()));
  probe->close();

  const auto executor = co_await boost::asio::this_coro::executor;
  // A pooled connection's start makes the pool's limits too, on MariaDB.
  MySqlConnectOptions pooled = options;
  // Set on a copy, so the options the engine keeps, and hands out through opts(), stay without
  // these start settings.
  pooled.start_settings = mysql_pool_start_settings();
  // Captures the options by value because the pool calls this long after this coroutine's locals
  // are gone.
  Pool<MySqlConnection>::Connect connect = [pooled]() { return MySqlConnection::connect(pooled); };
  auto pool = Pool<MySqlConnection>::create(executor, PoolSettings{}, std::move(connect),
                                            mysql_after_connect(spec.read_only));
  co_return std::make_shared<MySqlEngine>(std::move(pool), std::move(options), spec.read_only);
}

// Cuts the text at its first dash, or keeps it whole when there is none: "8.0.36-log" gives "MySQL
// 8.0.36". For MariaDB a leading "5.5.5-" must go first, or the cut would stop there:
// "5.5.5-10.11.6-MariaDB" becomes "10.11.6-MariaDB" and then "MariaDB 10.11.6".
std::string shape_mysql_version(std::string_view version) {
  if (is_mariadb_version(version)) {
    if (version.starts_with("5.5.5-")) version.remove_prefix(6);
    return "MariaDB " + std::string(version.substr(0, version.find('-')));
  }
  return "MySQL " + std::string(version.substr(0, version.find('-')));
}

base::Async<Result<std::string>> MySqlEngine::server_version() {
  // A known version is returned without taking the fill lock, so later calls never wait on it.
  if (auto known = version_.get()) co_return std::move(*known);
  // Held until this coroutine ends, across the query. A failed read stores nothing, so the next
  // caller in line finds the cell empty and sends its own query.
  auto filling = co_await version_.lock_fill();
  // Whoever filled the cell meanwhile saves this call its query.
  if (auto known = version_.get()) co_return std::move(*known);
  auto pooled = co_await timed_query_mysql(pool_);
  if (!pooled) co_return fail(std::move(pooled.error()));
  auto text = co_await mysql_fetch_text(**pooled, "SELECT VERSION()");
  if (!text) co_return fail(map_db_error(std::move(text.error())));
  co_return version_.set(shape_mysql_version(*text));
}

base::Async<void> MySqlEngine::close_pool() {
  // Runs still queued for a session place end now instead of opening a
  // session on a connection that is going away.
  budget_->close();
  co_await pool_->close();
}

base::Async<Result<std::vector<RawRow>>> MySqlEngine::query_rows(std::string sql, std::vector<std::string> params) {
  if (auto refused = read_only_engine_refusal(read_only_, sql, SqlDialect::MySql)) {
    co_return fail(std::move(*refused));
  }
  auto taken = co_await cancel_aware_acquire_mysql(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  // `taken` is a local of this coroutine, so the connection and its canceller stay alive until the
  // awaited run has finished.
  co_return co_await run_cancelable(*taken, mysql_fetch_text_rows(*taken->connection, std::move(sql), std::move(params)));
}

base::Async<Result<std::uint64_t>> MySqlEngine::execute_cancelable(std::string sql) {
  if (auto refused = read_only_engine_refusal(read_only_, sql, SqlDialect::MySql)) {
    co_return fail(std::move(*refused));
  }
  auto taken = co_await cancel_aware_acquire_mysql(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  co_return co_await run_cancelable(*taken, taken->connection->execute(std::move(sql)));
}

base::Async<Result<std::optional<std::uint64_t>>> MySqlEngine::estimate_row_count(TableRef table) {
  // The `core::` is needed: inside this member the plain name finds the member itself, which hides
  // the free function that takes the engine.
  co_return co_await core::estimate_row_count(*this, std::move(table));
}

base::Async<Result<std::optional<std::string>>> MySqlEngine::reread_row(TableRef table,
                                                                        std::vector<GridColumn> columns,
                                                                        std::vector<std::string> key,
                                                                        std::string column) {
  // Qualified for the same reason as in estimate_row_count; the arguments are owned by this
  // coroutine and moved on, as nothing here uses them afterwards.
  co_return co_await core::reread_row(*this, std::move(table), std::move(columns), std::move(key), std::move(column));
}

}  // namespace vesk::core
