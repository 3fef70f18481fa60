#pragma once
// Sidebar groups of saved connections. A connection's group is its group
// key; the group's name, colour and favourite mark live in the sidebar
// preferences, a connection's own colour in its row.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "engine/connections/ui_prefs.h"
#include "engine/state/engine_state.h"
#include "engine/store/connection_rows.h"

namespace vesk::engine {

struct ConnectionGroup {
  std::string key;
  std::string name;
  std::vector<SavedConnection> connections;  // ascending position
  bool favorite = false;
  std::optional<SidebarColor> color;
};

// Whether a key is one the app made (a UUID, hyphenated or as 32 hex digits):
// such a group without a name of its own is shown by its first connection's.
bool is_generated_group_key(std::string_view key);

// Groups in the order their first connection comes, favourites first.
core::Result<std::vector<ConnectionGroup>> connection_groups_view(const EngineState& engine);

// Blocking, each under the saved-state lock.
core::Result<void> rename_connection_group(const EngineContext& engine, std::string_view key, std::string_view name);
core::Result<void> set_group_color(const EngineContext& engine, std::string_view key,
                                   std::optional<SidebarColor> color);
// The mark as it now stands.
core::Result<bool> toggle_group_favorite(const EngineContext& engine, std::string_view key);
// A new group (a fresh UUID key) holding the connection, last; its key.
core::Result<std::string> move_connection_to_new_group(const EngineContext& engine, std::string_view id,
                                                       std::string_view name);
// `connection` may be a database key: the connection it belongs to is coloured.
core::Result<void> set_connection_color(const EngineContext& engine, std::string_view connection,
                                        std::optional<SidebarColor> color);

// The colour of each coloured connection by id; a stored word that names no
// colour is left out.
core::Result<std::map<std::string, SidebarColor, std::less<>>> read_connection_colors(Store& store);
// The same for one connection, from its row alone: none without a row or a
// colour.
core::Result<std::optional<SidebarColor>> read_connection_color(Store& store, std::string_view connection_id);
// The saved rows that cannot be read, for the owner to repair or remove.
core::Result<std::vector<DamagedConnection>> list_damaged_connections(Store& store);

}  // namespace vesk::engine
