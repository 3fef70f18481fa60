#include "core/timeout/timed_query.h"

#include "base/async/timeout.h"
#include "core/error/db_error_mapping.h"

namespace vesk::core {

namespace {

template <class C>
base::Async<Result<PooledConnection<C>>> timed_query(std::shared_ptr<Pool<C>> pool,
                                                     std::chrono::steady_clock::duration limit) {
  auto taken = co_await base::with_timeout(limit, pool->acquire());
  if (!taken) {
    co_return fail(map_db_error(
        DbClientError::of_class(DbErrorClass::PoolTimedOut, "pool timed out while waiting for an open connection")));
  }
  if (!*taken) co_return fail(map_db_error(std::move(taken->error())));
  co_return std::move(**taken);
}

}  // namespace

base::Async<Result<PooledConnection<PgConnection>>> timed_query_pg(std::shared_ptr<Pool<PgConnection>> pool,
                                                                   std::chrono::steady_clock::duration limit) {
  return timed_query(std::move(pool), limit);
}

base::Async<Result<PooledConnection<MySqlConnection>>> timed_query_mysql(std::shared_ptr<Pool<MySqlConnection>> pool,
                                                                         std::chrono::steady_clock::duration limit) {
  return timed_query(std::move(pool), limit);
}

base::Async<Result<PooledConnection<SqliteConnection>>> timed_query_sqlite(
    std::shared_ptr<Pool<SqliteConnection>> pool, std::chrono::steady_clock::duration limit) {
  return timed_query(std::move(pool), limit);
}

}  // namespace vesk::core
