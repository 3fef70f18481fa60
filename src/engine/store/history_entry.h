#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/connections/environment.h"
#include "engine/store/store_error.h"

namespace vesk::engine {

class SqliteStatement;

enum class HistoryKind : std::uint8_t { Read = 0, Count = 1, Change = 2 };
enum class HistoryStatus : std::uint8_t { Ok = 0, Error = 1, Stopped = 2 };
enum class HistorySource : std::uint8_t { You = 0, Agent = 1 };

// "read", "count", "change"; "ok", "error", "stopped"; "you", "agent".
std::string_view history_kind_text(HistoryKind kind);
std::string_view history_status_text(HistoryStatus status);
std::string_view history_source_text(HistorySource source);

// One row of `history`.
struct HistoryEntry {
  std::int64_t id = 0;
  std::string connection_id;
  std::string connection_name;
  Environment env = Environment::Dev;
  std::string title;
  std::string sql;
  HistoryKind kind = HistoryKind::Read;
  HistoryStatus status = HistoryStatus::Ok;
  std::optional<std::uint32_t> error_line;
  std::uint64_t rows = 0;
  std::uint64_t ms = 0;
  std::int64_t ran_at = 0;
  HistorySource source = HistorySource::You;
  std::optional<std::string> agent_client;
  std::optional<std::string> database;

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The 15 columns of a history row, in table order, for statements that read
// whole rows.
inline constexpr std::string_view history_columns =
    "id, connection_id, connection_name, env, title, sql, kind, status, error_line, \"rows\", ms, ran_at, "
    "source, agent_client, \"database\"";

// Reads the row the statement stands on (columns as `history_columns`).
StoreResult<HistoryEntry> history_entry_from_row(const SqliteStatement& row);

}  // namespace vesk::engine
