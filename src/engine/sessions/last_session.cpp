#include "engine/sessions/last_session.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/json/read.h"
#include "base/time/unix_millis.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/store.h"
#include "engine/store/ui_state.h"

namespace vesk::engine {

namespace json = base::json;

namespace {

constexpr std::string_view last_session_key = "ui.last_session";

std::int64_t now_ms() {
  const std::uint64_t ms = base::unix_time_ms();
  constexpr auto cap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(ms, cap));
}

// Absent gives `fallback`; a member of another type breaks the document.
std::optional<bool> optional_bool(const json::Object& object, std::string_view key, bool fallback) {
  const json::Value* value = object.find(key);
  if (!value) return fallback;
  if (!value->is_bool()) return std::nullopt;
  return value->as_bool();
}

std::optional<LastTable> table_from_json(const json::Value& value) {
  const json::Object* object = value.if_object();
  if (!object) return std::nullopt;
  const json::Value* schema = object->find("schema");
  const json::Value* name = object->find("name");
  if (!schema || !schema->is_string() || !name || !name->is_string()) return std::nullopt;
  auto view = optional_bool(*object, "view", false);
  if (!view) return std::nullopt;
  return LastTable{std::string(schema->as_string()), std::string(name->as_string()), *view};
}

std::optional<LastDatabase> database_from_json(const json::Value& value) {
  const json::Object* object = value.if_object();
  if (!object) return std::nullopt;
  const json::Value* seen_at = object->find("seen_at");
  if (!seen_at) return std::nullopt;
  auto seen = json::read_i64(*seen_at);
  if (!seen) return std::nullopt;
  LastDatabase database;
  database.seen_at = *seen;
  if (const json::Value* tables = object->find("tables")) {
    const json::Array* array = tables->if_array();
    if (!array) return std::nullopt;
    for (const json::Value& entry : *array) {
      auto table = table_from_json(entry);
      if (!table) return std::nullopt;
      database.tables.push_back(std::move(*table));
    }
  }
  auto truncated = optional_bool(*object, "truncated", false);
  if (!truncated) return std::nullopt;
  database.truncated = *truncated;
  return database;
}

void report_write_failure(const StoreError& error) {
  std::fprintf(stderr, "vesk-engine: the last session could not be saved: %s\n", error.what().c_str());
}

}  // namespace

json::Value last_session_to_json(const LastSession& session) {
  json::Object databases;
  databases.reserve(session.databases.size());
  for (const auto& [key, database] : session.databases) {
    json::Array tables;
    tables.reserve(database.tables.size());
    for (const LastTable& table : database.tables) {
      tables.push_back(json::Object{{"schema", table.schema}, {"name", table.name}, {"view", table.view}});
    }
    databases.set(key, json::Object{{"seen_at", database.seen_at},
                                    {"tables", std::move(tables)},
                                    {"truncated", database.truncated}});
  }
  return json::Object{{"databases", std::move(databases)}};
}

std::optional<LastSession> last_session_from_json(const json::Value& value) {
  const json::Object* object = value.if_object();
  if (!object) return std::nullopt;
  LastSession session;
  const json::Value* databases = object->find("databases");
  if (!databases) return session;
  const json::Object* members = databases->if_object();
  if (!members) return std::nullopt;
  for (const json::Member& member : *members) {
    auto database = database_from_json(member.value);
    if (!database) return std::nullopt;
    session.databases.insert_or_assign(std::string(member.key()), std::move(*database));
  }
  return session;
}

LastSession read_last_session(Store& store) {
  auto stored = ui_state_get(store, last_session_key);
  if (!stored || !*stored) return {};
  return last_session_from_json(**stored).value_or(LastSession{});
}

StoreResult<void> write_last_session(Store& store, const LastSession& session) {
  return ui_state_put_json(store, last_session_key, last_session_to_json(session));
}

void set_last_session_recording(EngineState& engine, bool on) { engine.last_session_recording = on; }

void remember_in_last_session(EngineState& engine, std::string_view key, const std::vector<core::TableEntry>& tables) {
  LastDatabase entry;
  const std::size_t kept = std::min(tables.size(), last_session_table_cap);
  entry.tables.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) entry.tables.push_back({tables[i].schema, tables[i].name, tables[i].is_view});
  entry.truncated = tables.size() > last_session_table_cap;
  entry.seen_at = now_ms();
  if (!engine.last_session_recording) return;
  std::lock_guard guard(engine.last_session_mutex);
  LastSession session = read_last_session(*engine.store);
  session.databases.insert_or_assign(std::string(key), std::move(entry));
  if (auto written = write_last_session(*engine.store, session); !written) report_write_failure(written.error());
}

void forget_in_last_session(EngineState& engine, std::string_view key) {
  if (!engine.last_session_recording) return;
  std::lock_guard guard(engine.last_session_mutex);
  LastSession session = read_last_session(*engine.store);
  auto it = session.databases.find(key);
  if (it == session.databases.end()) return;
  session.databases.erase(it);
  if (auto written = write_last_session(*engine.store, session); !written) report_write_failure(written.error());
}

void save_last_session(EngineState& engine) {
  const std::int64_t now = now_ms();
  std::vector<std::string> open;
  for (auto& [key, state] : list_connection_states(engine)) {
    if (state.if_open()) open.push_back(std::move(key));
  }
  if (!engine.last_session_recording) return;
  std::lock_guard guard(engine.last_session_mutex);
  LastSession session = read_last_session(*engine.store);
  bool changed = false;
  for (const std::string& key : open) {
    auto it = session.databases.find(key);
    if (it == session.databases.end()) continue;
    it->second.seen_at = now;
    changed = true;
  }
  if (!changed) return;
  if (auto written = write_last_session(*engine.store, session); !written) report_write_failure(written.error());
}

std::vector<std::pair<std::string, ConnectionState>> list_connection_states(const EngineState& engine) {
  auto states = engine.sessions->list_connection_states();
  std::stable_sort(states.begin(), states.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return states;
}

}  // namespace vesk::engine
