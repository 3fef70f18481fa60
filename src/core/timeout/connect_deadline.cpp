#include "core/timeout/connect_deadline.h"

#include "base/async/timeout.h"
#include "core/error/db_error_mapping.h"
#include "core/timeout/connect_timeout.h"

namespace vesk::core {

namespace {

VeskError deadline_error() {
  return VeskError(ErrorKind::Unreachable, "Could not reach the server")
      .with_hint("The server did not answer in time. Check the host, the port and any firewall.");
}

template <class C>
base::Async<Result<C>> bounded(base::Async<DbResult<C>> connect) {
  const auto limit = connect_timeout();
  if (limit.count() == 0) co_return fail(deadline_error());
  auto outcome = co_await base::with_timeout(limit, std::move(connect));
  if (!outcome) co_return fail(deadline_error());
  if (!*outcome) co_return fail(map_connect_error(std::move(outcome->error())));
  co_return std::move(**outcome);
}

}  // namespace

VeskError map_connect_error(DbClientError error) {
  if (error.error_class == DbErrorClass::PoolTimedOut) {
    return VeskError(ErrorKind::Unreachable, "Could not reach the server").with_detail(std::move(error.display));
  }
  return map_db_error(std::move(error));
}

base::Async<Result<PgConnection>> connect_with_deadline_pg(const PgConnectOptions& options) {
  return bounded(PgConnection::connect(options));
}

base::Async<Result<MySqlConnection>> connect_with_deadline_mysql(const MySqlConnectOptions& options) {
  return bounded(MySqlConnection::connect(options));
}

base::Async<Result<SqliteConnection>> connect_with_deadline_sqlite(const SqliteConnectOptions& options) {
  return bounded(SqliteConnection::open(options));
}

}  // namespace vesk::core
