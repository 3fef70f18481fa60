/*
 * Turns connection keys into saved connections and keeps the shell's set of known keys in step
 * with the store. A lookup splits the key, loads the saved connections and, for a database key,
 * also wants a matching open-database entry before it hands out a copy. The known keys are shared
 * state, touched here only under `known_keys_mutex`; they are rebuilt whole from the store or
 * patched for one connection, and the refresh functions then send a push. The current-database and
 * environment lookups ask the live sessions first and fall back on the saved connection.
 */
#include "engine/connections/connection_keys.h"

#include "base/text/white_space.h"
#include "engine/connections/effective_label.h"
#include "engine/connections/open_databases.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/engine_state.h"
#include "engine/state/shell_state.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

core::VeskError no_such_connection() {
  return core::VeskError(core::ErrorKind::NotFound, "There is no saved connection with that id");
}

bool is_blank(std::string_view text) { return base::trim_white_space(text).empty(); }

}  // namespace

// Only the first "@" separates, so a database name may hold more of them: "abc" and "a@b" give
// "abc@a@b", which splits back into the same two parts. An id holding "@" would not split back.
std::string connection_key_of(std::string_view connection_id, std::string_view database) {
  std::string key(connection_id);
  key.push_back('@');
  key.append(database);
  return key;
}

// Without an "@", `find` gives npos and `substr` keeps the whole key, so a plain id comes back as
// it is. The view points into the caller's text and must not outlive it.
std::string_view connection_id_of_key(std::string_view key) { return key.substr(0, key.find('@')); }

core::Result<std::vector<SavedConnection>> load_saved_connections(const EngineState& engine) {
  auto loaded = engine.store->load_connections();
  if (!loaded) return std::unexpected(engine_error_from_state_error(loaded.error()));
  return std::move(loaded->connections);
}

SavedConnection saved_connection_for_database(const SavedConnection& connection, std::string_view database) {
  SavedConnection copy = connection;
  copy.id = connection_key_of(connection.id, database);
  copy.database = std::string(database);
  if (copy.ssm) copy.ssm->local_port = std::nullopt;
  return copy;
}

core::Result<SavedConnection> find_saved_connection(const EngineState& engine, std::string_view key) {
  return find_saved_connection(*engine.store, key);
}

core::Result<SavedConnection> find_saved_connection(Store& store, std::string_view key) {
  const std::size_t at = key.find('@');
  const std::string_view id = key.substr(0, at);
  auto loaded = store.load_connections();
  if (!loaded) return std::unexpected(engine_error_from_state_error(loaded.error()));
  for (SavedConnection& connection : loaded->connections) {
    if (connection.id != id) continue;
    // `loaded` is local to this call, so the row can be moved out rather than copied.
    if (at == std::string_view::npos) return std::move(connection);
    const std::string_view database = key.substr(at + 1);
    // The saved row alone does not make "abc@db" valid: an open entry must match both id and
    // database. When none does, the answer is the same NotFound as for an unknown id.
    for (const OpenDatabase& open : read_open_databases(store)) {
      if (open.connection == id && open.database == database) {
        return saved_connection_for_database(connection, database);
      }
    }
    return std::unexpected(no_such_connection());
  }
  return std::unexpected(no_such_connection());
}

std::set<std::string> known_connection_keys(const EngineState& engine) {
  ShellState& shell = *engine.shell;
  if (auto loaded = engine.store->load_connections()) {
    // A row that cannot be read (another version wrote it, another program
    // damaged it) is still a row: its key stays known, so its tabs stay.
    std::set<std::string> keys;
    for (const SavedConnection& connection : loaded->connections) keys.insert(connection.id);
    for (const DamagedConnection& damaged : loaded->damaged) keys.insert(damaged.id);
    for (const OpenDatabase& open : read_open_databases(*engine.store)) {
      // Open entries are checked against the ids gathered so far, damaged ones included, which is
      // why both id loops come first. An entry whose connection is gone adds no key.
      if (keys.contains(open.connection)) keys.insert(connection_key_of(open.connection, open.database));
    }
    // The new set is built from the store before the lock is taken, so other users of the known
    // keys wait only for the swap.
    std::lock_guard guard(shell.known_keys_mutex);
    shell.known_keys = std::move(keys);
  }
  // The guard above ended with its block, so this one locks afresh. Another thread may have put in
  // a newer set in between; the copy then shows that one.
  std::lock_guard guard(shell.known_keys_mutex);
  return shell.known_keys;
}

void refresh_saved_connections(const EngineState& engine) {
  // Called for its effect on the shared set; the copy is dropped. The rebuild comes before the
  // push, so whoever reacts to the push finds the new keys.
  known_connection_keys(engine);
  engine.shell->push.send(EnginePush{ConnectionsPush{}});
}

void refresh_saved_connection(const EngineState& engine, std::string_view id) {
  std::vector<std::string> databases = open_databases_of_connection(*engine.store, id);
  ShellState& shell = *engine.shell;
  {
    std::lock_guard guard(shell.known_keys_mutex);
    const std::string prefix = connection_key_of(id, "");
    // The set is sorted, so the keys starting with "abc@" stand together from `lower_bound` on.
    // The "@" in the prefix keeps "abc2@db" out of the range. `erase` gives the next element,
    // hence no increment in the loop header. Removing them all first lets keys of databases closed
    // since then disappear.
    for (auto it = shell.known_keys.lower_bound(prefix); it != shell.known_keys.end() && it->starts_with(prefix);) {
      it = shell.known_keys.erase(it);
    }
    shell.known_keys.insert(std::string(id));
    for (std::string& key : databases) shell.known_keys.insert(std::move(key));
  }
  shell.push.send(EnginePush{ConnectionsPush{}});
}

core::Result<void> ensure_saved_connection(const EngineState& engine, std::string_view key) {
  // Each check rebuilds the set from the store, so it costs a read. The id of a damaged row passes
  // here, though `find_saved_connection` looks only through the readable rows and answers NotFound
  // for it.
  if (known_connection_keys(engine).contains(std::string(key))) return {};
  return std::unexpected(no_such_connection());
}

namespace {

std::optional<std::string> current_database_of(const EngineState& engine, std::string_view key,
                                               const SavedConnection* saved) {
  // A saved database of only white space counts as none; any other is returned untrimmed. `saved`
  // may be null, which leaves just the remembered list.
  if (saved && saved->database && !is_blank(*saved->database)) return saved->database;
  for (const core::DatabaseEntry& entry : engine.sessions->cached_databases_of(key)) {
    if (entry.current) return entry.name;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> connection_current_database(const EngineState& engine, std::string_view key) {
  if (auto chosen = engine.sessions->current_database(key)) return chosen;
  const auto connection = find_saved_connection(engine, key);
  // A failed lookup is not reported: it becomes a null pointer, and the remembered list can still
  // answer.
  return current_database_of(engine, key, connection ? &*connection : nullptr);
}

std::optional<std::string> connection_current_database(const EngineState& engine, std::string_view key,
                                                       const SavedConnection& saved) {
  if (auto chosen = engine.sessions->current_database(key)) return chosen;
  return current_database_of(engine, key, &saved);
}

std::uint8_t connection_env(const EngineState& engine, std::string_view key) {
  const std::vector<std::uint64_t> handles = handles_of_connection(engine, key);
  if (!handles.empty()) {
    // An open session decides over the saved row. One without an environment answers
    // `no_environment` at once; the saved connection is consulted only when there is no handle or
    // the last one has no session.
    if (auto session = open_session_database(engine, handles.back())) {
      return session->environment ? static_cast<std::uint8_t>(*session->environment) : no_environment;
    }
  }
  auto connection = find_saved_connection(engine, key);
  if (!connection) return no_environment;
  const EffectiveLabel label = effective_database_label(engine, *connection, connection_current_database(engine, key));
  return label.environment ? static_cast<std::uint8_t>(*label.environment) : no_environment;
}

// Ids and names share one space of keys: a connection named "Work" without a group id falls in the
// same group as one whose `group_id` is "Work".
std::string connection_group_key(const SavedConnection& connection) {
  if (connection.group_id && !is_blank(*connection.group_id)) return *connection.group_id;
  return connection.name;
}

// One row with a blank name and the message "bad port" gives "1 saved connection could not be read
// and is left out: Unnamed (bad port)."; no rows give no notice at all.
std::optional<std::string> unreadable_connections_notice(const std::vector<DamagedConnection>& damaged) {
  if (damaged.empty()) return std::nullopt;
  std::string items;
  for (const DamagedConnection& row : damaged) {
    if (!items.empty()) items += ", ";
    items += is_blank(row.name) ? std::string("Unnamed") : row.name;
    items += " (" + row.message + ")";
  }
  if (damaged.size() == 1) return "1 saved connection could not be read and is left out: " + items + ".";
  return std::to_string(damaged.size()) + " saved connections could not be read and are left out: " + items + ".";
}

void drop_connection_entry(const EngineState& engine, std::string_view key) {
  engine.sessions->drop_connection_entry(key);
}

void forget_connection_state(const EngineState& engine, std::string_view key) {
  engine.sessions->forget_current_database(key);
  engine.sessions->forget_databases(key);
}

core::VeskError other_error_from_text(std::string_view text) { return core::VeskError::other(std::string(text)); }

}  // namespace vesk::engine
