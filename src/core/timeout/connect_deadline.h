#pragma once

#include "base/async/async.h"
#include "core/driver/db_result.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "core/driver/sqlite_connection.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// One connection of the engine's driver, outside any pool, opened within the
// connect time-out (`connect_timeout`, read once at the start). When the time
// passes first, the half-open connection is dropped and the owner reads
// "Could not reach the server" with advice about host, port and firewall; a
// time-out of zero fails at once without touching the network. Other
// failures come through `map_connect_error`.
base::Async<Result<PgConnection>> connect_with_deadline_pg(const PgConnectOptions& options);
base::Async<Result<MySqlConnection>> connect_with_deadline_mysql(const MySqlConnectOptions& options);
base::Async<Result<SqliteConnection>> connect_with_deadline_sqlite(const SqliteConnectOptions& options);

// A connect failure for the owner: a pool's time-out reads as an unreachable
// server (with the driver's text as detail); everything else as
// `map_db_error` has it.
VeskError map_connect_error(DbClientError error);

}  // namespace vesk::core
