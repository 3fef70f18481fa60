#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/connections/environment.h"
#include "engine/store/store_error.h"

namespace vesk::engine {

class SqliteStatement;
class Store;

// One row of `agent_access`. The level's words belong to agent access.
struct AgentAccessEntry {
  std::string connection_id;
  std::string level;
  std::uint32_t row_cap = 0;
  std::uint32_t char_cap = 0;

  friend bool operator==(const AgentAccessEntry&, const AgentAccessEntry&) = default;
};

// One row of `agent_activity`, fields in column order. Tool, outcome, access
// kind and approval are agent access's words, stored unchanged.
struct AgentActivityEntry {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string session_id;
  std::string client;
  std::string connection_id;
  std::string connection_name;
  Environment env = Environment::Dev;
  std::string tool;
  std::string reason;
  std::string sql;
  std::string outcome;
  std::string words;
  std::uint64_t rows = 0;
  std::uint64_t ms = 0;
  std::optional<std::int64_t> history_id;
  std::optional<std::string> result_id;
  std::optional<std::string> database;
  std::optional<std::string> access_kind;
  std::optional<std::string> approval;
  std::optional<std::int64_t> approval_at;
  std::optional<std::int64_t> dismissed_at;

  friend bool operator==(const AgentActivityEntry&, const AgentActivityEntry&) = default;
};

// A row of "connection_id, level, row_cap, char_cap", in that order.
StoreResult<AgentAccessEntry> agent_access_from_row(const SqliteStatement& row);

// The owner's access settings. Each call is one statement under the store
// lock; none of them is a transaction with another.
StoreResult<std::vector<AgentAccessEntry>> read_agent_access_rows(Store& store);
StoreResult<std::optional<AgentAccessEntry>> find_agent_access_row(Store& store, std::string_view connection_id);
StoreResult<void> upsert_agent_access(Store& store, const AgentAccessEntry& entry);
// Deleting a connection that has no row succeeds.
StoreResult<void> delete_agent_access(Store& store, std::string_view connection_id);

// Empties the whole activity record.
StoreResult<void> delete_all_agent_activity(Store& store);

}  // namespace vesk::engine
