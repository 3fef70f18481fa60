#pragma once
// Connection keys: a saved connection's id, or the id, "@" and the name of a
// database opened beside it. Keys split at their first "@" and compare byte
// for byte; a database key is valid only while its database is listed open.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "engine/store/connection_rows.h"

namespace vesk::engine {

struct EngineState;
class Store;

std::string connection_key_of(std::string_view connection_id, std::string_view database);
std::string_view connection_id_of_key(std::string_view key);

// Every readable saved connection in the store's order; unreadable rows are
// left out without a word.
core::Result<std::vector<SavedConnection>> load_saved_connections(const EngineState& engine);
// The connection a key names: as stored for a plain key, its database copy
// for a database key whose database is open. Unknown: kind NotFound, "There
// is no saved connection with that id".
core::Result<SavedConnection> find_saved_connection(const EngineState& engine, std::string_view key);
core::Result<SavedConnection> find_saved_connection(Store& store, std::string_view key);
// The copy that stands for a database key: the key as id, the database as
// database, and an SSM forward's local port cleared (each database opens a
// forward of its own).
SavedConnection saved_connection_for_database(const SavedConnection& connection, std::string_view database);

// Rebuilds the known keys (ids of readable connections, keys of their open
// databases) and gives a copy; when the connections cannot be loaded the
// set built last stays.
std::set<std::string> known_connection_keys(const EngineState& engine);
// Rebuilds the known keys and sends "connections".
void refresh_saved_connections(const EngineState& engine);
// The same after a save of the one connection `id`: its own keys (its id,
// its open databases') are brought up in the known keys, and no other
// connection is read.
void refresh_saved_connection(const EngineState& engine, std::string_view id);
core::Result<void> ensure_saved_connection(const EngineState& engine, std::string_view key);

// The database the key uses now: the run-time choice, else the saved
// database, else the current entry of the remembered database list.
std::optional<std::string> connection_current_database(const EngineState& engine, std::string_view key);
// The same for a key whose saved connection the caller has already read
// (`saved`, as `find_saved_connection` gives it).
std::optional<std::string> connection_current_database(const EngineState& engine, std::string_view key,
                                                       const SavedConnection& saved);
// The key's environment for its current database; 255 when the key names
// no saved connection.
std::uint8_t connection_env(const EngineState& engine, std::string_view key);
// The group key: `group_id` when not blank, else the name; untrimmed.
std::string connection_group_key(const SavedConnection& connection);
// The sentence naming the saved connections that could not be read.
std::optional<std::string> unreadable_connections_notice(const std::vector<DamagedConnection>& damaged);

// Removes the key's registry entry and announces it closed.
void drop_connection_entry(const EngineState& engine, std::string_view key);
// Drops the key's run-time current database and remembered database list.
void forget_connection_state(const EngineState& engine, std::string_view key);

core::VeskError other_error_from_text(std::string_view text);

}  // namespace vesk::engine
