#pragma once
// "ui.last_session": which connections the owner had open and the tables
// each showed, so the front end can offer them again after a restart. Only
// an engine with recording on (the UI server's) ever changes it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "core/catalog/engine_records.h"
#include "engine/sessions/connection_state.h"
#include "engine/state/engine_state.h"
#include "engine/store/store_error.h"

namespace vesk::engine {

class Store;

struct LastTable {
  std::string schema;
  std::string name;
  bool view = false;

  friend bool operator==(const LastTable&, const LastTable&) = default;
};

struct LastDatabase {
  std::int64_t seen_at = 0;  // Unix milliseconds
  std::vector<LastTable> tables;
  bool truncated = false;

  friend bool operator==(const LastDatabase&, const LastDatabase&) = default;
};

struct LastSession {
  // Keys in byte order.
  std::map<std::string, LastDatabase, std::less<>> databases;

  friend bool operator==(const LastSession&, const LastSession&) = default;
};

// A remembered connection keeps at most this many tables.
inline constexpr std::size_t last_session_table_cap = 500;

base::json::Value last_session_to_json(const LastSession& session);
// None when the document breaks a rule (a missing "seen_at", "schema" or
// "name", or a member of the wrong type).
std::optional<LastSession> last_session_from_json(const base::json::Value& value);

// Empty when none is stored or it cannot be read.
LastSession read_last_session(Store& store);
StoreResult<void> write_last_session(Store& store, const LastSession& session);

void set_last_session_recording(EngineState& engine, bool on);
void remember_in_last_session(EngineState& engine, std::string_view key, const std::vector<core::TableEntry>& tables);
void forget_in_last_session(EngineState& engine, std::string_view key);
// Moves the `seen_at` of every remembered connection that is open now.
void save_last_session(EngineState& engine);

// Every connection state, sorted by key.
std::vector<std::pair<std::string, ConnectionState>> list_connection_states(const EngineState& engine);

}  // namespace vesk::engine
