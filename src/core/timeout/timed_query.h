#pragma once

#include <chrono>
#include <memory>

#include "base/async/async.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "core/driver/pool.h"
#include "core/driver/sqlite_connection.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// How long one taking of a pooled connection may take, whatever the pool
// does meanwhile (waiting for a free one, opening and preparing a new one,
// testing an idle one).
inline constexpr std::chrono::steady_clock::duration pool_take_limit = std::chrono::seconds(8);

// One pooled connection within the limit, or the error for the owner: "The
// database is busy, try again" when the limit passes, "That connection is
// closed" at once for a closed pool, or the mapped failure to open a new
// connection. The limit is a parameter only so tests can be short.
base::Async<Result<PooledConnection<PgConnection>>> timed_query_pg(
    std::shared_ptr<Pool<PgConnection>> pool, std::chrono::steady_clock::duration limit = pool_take_limit);
base::Async<Result<PooledConnection<MySqlConnection>>> timed_query_mysql(
    std::shared_ptr<Pool<MySqlConnection>> pool, std::chrono::steady_clock::duration limit = pool_take_limit);
base::Async<Result<PooledConnection<SqliteConnection>>> timed_query_sqlite(
    std::shared_ptr<Pool<SqliteConnection>> pool, std::chrono::steady_clock::duration limit = pool_take_limit);

}  // namespace vesk::core
