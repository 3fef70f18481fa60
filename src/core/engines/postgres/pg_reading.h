#pragma once
// Readings outside an owner's run, on pooled connections: catalog lists,
// structures, the version, grid pages, counts, distinct values, row detail.
// Every wait for the server lasts at most the read time limit; a statement
// whose answer did not come within it is cancelled on the server before the
// reading fails as timed out ("The server did not answer in time"), and its
// connection is closed instead of going back to the pool.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/cancel/cancel_target.h"
#include "core/driver/db_result.h"
#include "core/driver/pg_connection.h"
#include "core/driver/pool.h"
#include "core/engines/postgres/pg_row_reader.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

class PgEngine;

// The read time limit: the owner's connection time-out, as MariaDB's
// readings have it; read when a reading takes its connection.
std::chrono::steady_clock::duration pg_read_limit();

// A pooled connection within the pool's taking limit (`timed_query_pg`),
// its waits bounded by the read time limit until it goes back.
base::Async<Result<PooledConnection<PgConnection>>> take_pg_reading_connection(const PgEngine& engine);

// One statement's rows as `pg_fetch_table` reads them, on a connection from
// `take_pg_reading_connection`. The backend's process id goes out in one
// pipeline with the statement (no round trip of its own), so the statement
// must be a plain read; a statement whose answer passes the limit is
// cancelled with the engine's options (one attempt, within the canceller's
// own limit) before the call fails.
base::Async<DbResult<PgTable>> pg_fetch_table_limited(const PgEngine& engine, PgConnection& connection,
                                                      std::string sql,
                                                      std::vector<std::optional<std::string>> params = {},
                                                      std::optional<std::size_t> at_most = std::nullopt);

// As `pg_fetch_table_limited`, with the process id read ahead of the
// statement given in `pid`: a caller that keeps the connection for its own
// statements can cancel them without a round trip to learn it.
base::Async<DbResult<PgTable>> pg_fetch_table_limited_with_pid(const PgEngine& engine, PgConnection& connection,
                                                               std::string sql,
                                                               std::vector<std::optional<std::string>> params,
                                                               std::int32_t& pid);

// Several statements' rows in one round trip, each as `pg_fetch_table_limited`
// reads one: the process id goes first in the same pipeline; every
// statement must be a plain read.
base::Async<DbResult<std::vector<PgTable>>> pg_fetch_tables_limited(const PgEngine& engine, PgConnection& connection,
                                                                    std::vector<PgPipelinedStatement> statements);

// The rest of a statement's answer, as `pg_read_table`; when a wait passed
// the connection's limit, `statement` is cancelled before the call fails.
base::Async<DbResult<PgTable>> pg_read_table_or_cancel(PgConnection& connection, CancelTarget& statement,
                                                       std::optional<std::size_t> at_most = std::nullopt);

// As `pg_fetch_table` on a limited connection whose backend `statement`
// already knows: any statement, sent alone.
base::Async<DbResult<PgTable>> pg_fetch_table_or_cancel(PgConnection& connection, CancelTarget& statement,
                                                        std::string sql,
                                                        std::vector<std::optional<std::string>> params = {});

}  // namespace vesk::core
