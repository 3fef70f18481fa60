#pragma once
// Which label applies to a database, a connection key or an open core
// handle.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/engine_kind.h"
#include "engine/connections/environment.h"
#include "engine/connections/labels.h"
#include "engine/connections/saved_connection.h"

namespace vesk::engine {

struct EngineState;

// The label context of one open core handle.
struct HandleEnvContext {
  SavedConnection connection;
  std::optional<std::string> database;
  // The label's name, when it should be shown in place of the environment's.
  std::optional<std::string> title;
  LabelRules rules;
  // The handle to do the work on: the writable one when editing is unlocked.
  std::uint64_t handle = 0;
  // The session is read only and editing has not been unlocked.
  bool locked = false;
  core::EngineKind engine = core::EngineKind::Postgres;
  std::optional<Environment> env;
};

// The label assigned to the database, else its environment's built-in label.
std::optional<std::string> database_label_id(const EngineState& engine, std::string_view connection_key,
                                             std::string_view database);
// SQLite: its environment's label; otherwise the label of the key's current
// database, none without one.
std::optional<std::string> connection_label_id(const EngineState& engine, std::string_view connection_key);
// Only a label the owner assigned to the key's current database: none when
// the database has none, never an environment's built-in label.
std::optional<std::string> connection_assigned_label_id(const EngineState& engine, std::string_view connection_key);
// The same three for a key whose saved connection the caller has already
// read (`saved`, as `find_saved_connection` gives it): a listing of every
// connection reads the list once, not once for each key.
std::optional<std::string> database_label_id(const EngineState& engine, std::string_view connection_key,
                                             std::string_view database, const SavedConnection& saved);
std::optional<std::string> connection_label_id(const EngineState& engine, std::string_view connection_key,
                                               const SavedConnection& saved);
std::optional<std::string> connection_assigned_label_id(const EngineState& engine, std::string_view connection_key,
                                                        const SavedConnection& saved);
// What `connection_label_id` answers for the key.
inline std::optional<std::string> current_database_label(const EngineState& engine, std::string_view connection_key) {
  return connection_label_id(engine, connection_key);
}
LabelRules label_rules_for_connection(const EngineState& engine, std::string_view connection_key);

// The label context of an open handle, or the error text to report.
std::expected<HandleEnvContext, std::string> connection_env_title(const EngineState& engine, std::uint64_t handle);
// Why the handle cannot be used: its session's detail, or "The connection
// to the database is not available".
std::string handle_unavailable_error(const EngineState& engine, std::uint64_t handle);

// Brings the environment of every open session of the key and of its open
// databases up to date; read-only flags wait for a reopen.
void refresh_session_envs(const EngineState& engine, std::string_view connection_key);

}  // namespace vesk::engine
