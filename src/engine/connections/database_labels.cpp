/*
 * Resolves labels from the most specific source to the broadest: a label assigned to the database
 * wins, and its effective environment comes second. The functions that take a connection key first
 * settle the key's current database, then ask the same question for that database. The one that
 * takes a handle finds the handle's key, checks its access and gathers the label, rules and
 * session details into one context. The refresh at the end works the other way round and pushes
 * changed environments into sessions that are already open.
 */
#include "engine/connections/database_labels.h"

#include "engine/connections/connection_keys.h"
#include "engine/connections/effective_label.h"
#include "engine/connections/open_databases.h"
#include "engine/sessions/open_handles.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

namespace {

// An environment's text doubles as the id of its built-in label; `connection_env_title` relies on
// this when it parses a label id back into an environment.
std::optional<std::string> environment_label_id(std::optional<Environment> env) {
  if (!env) return std::nullopt;
  return std::string(environment_text(*env));
}

}  // namespace

std::optional<std::string> database_label_id(const EngineState& engine, std::string_view connection_key,
                                             std::string_view database) {
  // The assigned label is tried before the saved connection is read, so a lookup failure gives no
  // label only when none was assigned.
  if (auto assigned = assigned_label_of(engine, connection_key, database)) return assigned;
  auto connection = find_saved_connection(engine, connection_key);
  if (!connection) return std::nullopt;
  return environment_label_id(effective_database_label(engine, *connection, std::string(database)).environment);
}

std::optional<std::string> database_label_id(const EngineState& engine, std::string_view connection_key,
                                             std::string_view database, const SavedConnection& saved) {
  if (auto assigned = assigned_label_of(engine, connection_key, database)) return assigned;
  return environment_label_id(effective_database_label(engine, saved, std::string(database)).environment);
}

std::optional<std::string> connection_label_id(const EngineState& engine, std::string_view connection_key) {
  auto connection = find_saved_connection(engine, connection_key);
  if (!connection) return std::nullopt;
  return connection_label_id(engine, connection_key, *connection);
}

std::optional<std::string> connection_label_id(const EngineState& engine, std::string_view connection_key,
                                               const SavedConnection& saved) {
  // SQLite is answered from the connection's own environment, before the current database or an
  // assigned label is looked up.
  if (saved.engine == core::EngineKind::Sqlite) return std::string(environment_text(saved.env));
  auto database = connection_current_database(engine, connection_key, saved);
  if (!database) return std::nullopt;
  return database_label_id(engine, connection_key, *database, saved);
}

std::optional<std::string> connection_assigned_label_id(const EngineState& engine, std::string_view connection_key) {
  auto database = connection_current_database(engine, connection_key);
  if (!database) return std::nullopt;
  return assigned_label_of(engine, connection_key, *database);
}

std::optional<std::string> connection_assigned_label_id(const EngineState& engine, std::string_view connection_key,
                                                        const SavedConnection& saved) {
  auto database = connection_current_database(engine, connection_key, saved);
  if (!database) return std::nullopt;
  return assigned_label_of(engine, connection_key, *database);
}

LabelRules label_rules_for_connection(const EngineState& engine, std::string_view connection_key) {
  return label_rules_by_id(engine, connection_label_id(engine, connection_key));
}

std::string handle_unavailable_error(const EngineState& engine, std::uint64_t handle) {
  SessionInfo info = open_session_info(engine, handle);
  return info.detail ? std::move(*info.detail) : std::string("The connection to the database is not available");
}

std::expected<HandleEnvContext, std::string> connection_env_title(const EngineState& engine, std::uint64_t handle) {
  std::optional<std::string> key;
  // Searches the open handles for this one to learn its key. A handle that is not among them
  // leaves `key` empty and ends in an error below.
  for (auto& [open, id] : list_open_handles(engine)) {
    if (open == handle) key = std::move(id);
  }
  if (!key) return std::unexpected(handle_unavailable_error(engine, handle));
  auto connection = find_saved_connection(engine, *key);
  if (!connection) return std::unexpected(std::move(connection.error().message));
  const EditingAccess access = editing_lock_state(engine, handle);
  if (access == EditingAccess::Unavailable) return std::unexpected(handle_unavailable_error(engine, handle));

  HandleEnvContext context;
  context.locked = access == EditingAccess::Locked;
  // When no writable handle is given, the work stays on the handle that was passed in, so this
  // field is set in both cases.
  context.handle = editing_allowed(engine, handle).value_or(handle);
  context.engine = connection->engine;
  // What the open session reports comes before what is saved. A session that names no database
  // still supplies the environment, and only the name is then taken from the key's current
  // database.
  if (auto session = open_session_database(engine, handle)) {
    context.env = session->environment;
    context.database = session->database ? session->database : connection_current_database(engine, *key);
  } else {
    context.env = connection->env;
    context.database = connection_current_database(engine, *key);
  }

  std::optional<std::string> label_id;
  // SQLite uses the saved environment here even when a session is open. For other engines a known
  // database can bring an assigned label; without one, only the environment chosen above is left
  // to go by.
  if (connection->engine == core::EngineKind::Sqlite) {
    label_id = std::string(environment_text(connection->env));
  } else if (context.database) {
    label_id = database_label_id(engine, *key, *context.database);
  } else {
    label_id = environment_label_id(context.env);
  }
  // An id that matches no label is not an error: the context keeps its default rules and has no
  // title.
  if (label_id) {
    if (auto label = find_label_by_id(engine, *label_id)) {
      context.rules = label->rules;
      const auto builtin_env = parse_environment_text(label->id);
      // A built-in label that still bears its environment's display name needs no title. One
      // renamed to "Live" no longer matches and gets its name as the title, as does a label that
      // is not built in.
      const bool plain_builtin =
          label->builtin && builtin_env && label->name == environment_display_name(*builtin_env);
      if (!plain_builtin) context.title = label->name;
    }
  }
  // Moved last, because the engine and environment are read from `connection` in the steps above.
  context.connection = std::move(*connection);
  return context;
}

void refresh_session_envs(const EngineState& engine, std::string_view connection_key) {
  // The given key comes first, followed by the keys of its open databases; each is resolved to its
  // own saved connection and handles below.
  std::vector<std::string> keys{std::string(connection_key)};
  for (std::string& key : open_databases_of_connection(*engine.store, connection_key)) keys.push_back(std::move(key));
  for (const std::string& key : keys) {
    auto connection = find_saved_connection(engine, key);
    // A key that cannot be resolved is passed over, so the remaining keys are still refreshed.
    if (!connection) continue;
    for (std::uint64_t handle : handles_of_connection(engine, key)) {
      auto session = open_session_database(engine, handle);
      if (!session) continue;
      const EffectiveLabel label = effective_database_label(engine, *connection, session->database);
      // Sessions whose environment already matches are left untouched.
      if (label.environment != session->environment) set_handle_env(engine, handle, label.environment);
    }
  }
}

}  // namespace vesk::engine
