#pragma once
// Small statements the engine sends for its own purposes, on any
// PostgreSQL connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/driver/db_result.h"
#include "core/driver/pg_connection.h"

namespace vesk::core {

using PgCell = std::optional<std::string>;  // absent for SQL NULL
using PgRows = std::vector<std::vector<PgCell>>;

// Runs one statement with text parameters ($1, $2 ...) and gives every row,
// each cell as the bytes the server sent, kept as `pg_fetch_table` keeps
// them.
base::Async<DbResult<PgRows>> pg_fetch_rows(PgConnection& connection, std::string sql,
                                            std::vector<std::optional<std::string>> params = {},
                                            std::optional<std::size_t> at_most = std::nullopt);

// Runs one statement with text parameters (absent for NULL) and drops its
// rows: the rows it affected.
base::Async<DbResult<std::uint64_t>> pg_execute_params(PgConnection& connection, std::string sql,
                                                       std::vector<std::optional<std::string>> params);

// The first column of the first row, as text; an error when there is none.
base::Async<DbResult<std::string>> pg_fetch_value(PgConnection& connection, std::string sql,
                                                  std::vector<std::optional<std::string>> params = {});

// What gives the connection's backend process id: what a cancel names.
inline constexpr std::string_view backend_pid_sql = "SELECT pg_backend_pid()";

base::Async<DbResult<std::int32_t>> pg_backend_pid(PgConnection& connection);
// The process id from the answer to `backend_pid_sql` sent ahead of another
// statement (`PgConnection::send_query_params_after`), read to its command
// end.
base::Async<DbResult<std::int32_t>> pg_read_backend_pid(PgConnection& connection);

}  // namespace vesk::core
