#pragma once
// A few figures about the server behind a connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

struct ServerStats {
  std::string version;
  std::optional<std::uint64_t> database_size;  // bytes of the current database
  std::optional<std::uint64_t> connections;    // client sessions on the whole server
  std::optional<std::uint64_t> max_connections;
  std::optional<std::uint64_t> uptime_seconds;

  friend bool operator==(const ServerStats&, const ServerStats&) = default;
};

// The statements: PostgreSQL's and SQLite's one statement each, and MySQL's
// three steps (the status step names one of two status tables).
extern const char* const pg_statistics_sql;
extern const char* const sqlite_statistics_sql;
extern const std::string mysql_size_sql;
extern const char* const mysql_limit_sql;
std::string mysql_status_sql(std::string_view table);

// The first row of a result when it holds at least one present cell; an
// error, no row, or a first row of absent cells gives none.
std::optional<RawRow> first_status_row(const Result<std::vector<RawRow>>& result);

// The statistics from one row of (size, sessions, limit, uptime) texts.
ServerStats server_stats_from_row(std::string version, const RawRow& row);

// The version first (its failure is the answer), then the counts. On MySQL a
// step that fails leaves its counts absent; on PostgreSQL and SQLite a failed
// statement is the answer. SQLite gives only the version and the size.
base::Async<Result<ServerStats>> server_statistics(Engine& engine);

}  // namespace vesk::core
