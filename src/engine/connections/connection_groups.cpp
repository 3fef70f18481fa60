/*
 * Builds the sidebar's groups from the saved connections and the stored preferences, and carries
 * out changes to group names, colours, marks and membership. Preferences are joined to connections
 * by group key, while membership and a connection's own colour are in the connection rows. Group
 * writers hold the saved-state lock around their preference update, so that two of them cannot
 * overwrite each other's load and save. Direct row access takes the store lock in short blocks
 * that end before the result is turned into what the caller gets.
 */
#include "engine/connections/connection_groups.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "base/text/random_uuid.h"
#include "base/text/white_space.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/connection_order.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/shell_state.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"
#include "engine/store/store_refusal.h"

namespace vesk::engine {

namespace {

core::VeskError no_such_connection() {
  return core::VeskError(core::ErrorKind::NotFound, "There is no saved connection with that id");
}

bool all_hex(std::string_view text) {
  // The cast matters: isxdigit is undefined for a negative char, which bytes above 127 can be.
  return std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::optional<std::string> trimmed_name(std::string_view name) {
  const std::string_view trimmed = base::trim_white_space(name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The load, change and save of the preferences that every group writer
// shares; the caller holds the saved-state lock. A key without an entry gets
// an empty one first.
template <class Change>
core::Result<void> change_group(const EngineContext& engine, std::string_view key, Change&& change) {
  auto saved = update_ui_prefs(*engine->store, *engine->shell,
                               [&](UiPrefs& prefs) { change(prefs.groups[std::string(key)]); });
  if (!saved) return core::fail(core::VeskError::other(std::move(saved.error())));
  return {};
}

}  // namespace

bool is_generated_group_key(std::string_view key) {
  if (key.size() == 32) return all_hex(key);
  if (key.size() != 36) return false;
  // Checks the 8-4-4-4-12 layout: hyphens at 8, 13, 18 and 23 leave digit runs starting at 0, 9,
  // 14, 19 and 24. The size check above keeps each index in range.
  for (const std::size_t hyphen : {8u, 13u, 18u, 23u}) {
    if (key[hyphen] != '-') return false;
  }
  return all_hex(key.substr(0, 8)) && all_hex(key.substr(9, 4)) && all_hex(key.substr(14, 4)) &&
         all_hex(key.substr(19, 4)) && all_hex(key.substr(24));
}

core::Result<std::vector<ConnectionGroup>> connection_groups_view(const EngineState& engine) {
  auto loaded = load_saved_connections(engine);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const UiPrefs prefs = load_ui_prefs(*engine.store);
  // Stable, so connections with equal positions keep the order they were loaded in. This order
  // also sets the order of the groups, as each is added when its first connection is met.
  std::ranges::stable_sort(*loaded, {}, &SavedConnection::position);

  std::vector<ConnectionGroup> groups;
  for (SavedConnection& connection : *loaded) {
    std::string key = connection_group_key(connection);
    auto group = std::ranges::find(groups, key, &ConnectionGroup::key);
    if (group == groups.end()) {
      groups.push_back(ConnectionGroup{std::move(key), {}, {}, false, std::nullopt});
      // push_back may move the groups in memory, so the iterator is taken anew.
      group = std::prev(groups.end());
    }
    group->connections.push_back(std::move(connection));
  }
  for (ConnectionGroup& group : groups) {
    const auto meta = prefs.groups.find(group.key);
    if (meta != prefs.groups.end()) {
      group.favorite = meta->second.favorite;
      group.color = meta->second.color;
      if (meta->second.name && !base::trim_white_space(*meta->second.name).empty()) group.name = *meta->second.name;
    }
    // A blank stored name counts as none. The fallback is the first connection's name for a
    // generated key, else the key itself: key "work" shows as "work". front() is valid because a
    // group is only made together with its first connection.
    if (group.name.empty()) {
      group.name = is_generated_group_key(group.key) ? group.connections.front().name : group.key;
    }
  }
  std::ranges::stable_partition(groups, &ConnectionGroup::favorite);
  return groups;
}

core::Result<void> rename_connection_group(const EngineContext& engine, std::string_view key, std::string_view name) {
  auto saved_state = engine->sessions->lock_saved_state();
  auto loaded = load_saved_connections(*engine);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // The members of the implicit group named `key` take it as their group, so
  // the group keeps its key once the name shown differs from theirs.
  std::vector<SavedConnection> implicit;
  // A connection named "shop" without a group sits under the key "shop". Renaming that group to
  // "Work" writes "shop" as its group id and stores "Work" as the name shown. A blank group id
  // counts as no group.
  for (const SavedConnection& connection : *loaded) {
    const bool ungrouped = !connection.group_id || base::trim_white_space(*connection.group_id).empty();
    if (ungrouped && connection.name == key) {
      implicit.push_back(connection);
      implicit.back().group_id = std::string(key);
    }
  }
  // The rows are written before the name: if the preference save then fails, the group still has
  // the same key and members.
  if (auto written = save_connections_in_order(*engine->store, implicit); !written) return written;
  // A blank new name clears the stored one, which brings back the fallback name.
  auto changed = change_group(engine, key, [&](GroupMeta& meta) { meta.name = trimmed_name(name); });
  if (!changed) return changed;
  refresh_saved_connections(*engine);
  return {};
}

core::Result<void> set_group_color(const EngineContext& engine, std::string_view key,
                                   std::optional<SidebarColor> color) {
  auto saved_state = engine->sessions->lock_saved_state();
  return change_group(engine, key, [&](GroupMeta& meta) { meta.color = color; });
}

core::Result<bool> toggle_group_favorite(const EngineContext& engine, std::string_view key) {
  auto saved_state = engine->sessions->lock_saved_state();
  bool favorite = false;
  // The new mark is handed out only after the save worked; a failed save returns its error instead
  // of the flipped value.
  auto changed = change_group(engine, key, [&](GroupMeta& meta) { favorite = meta.favorite = !meta.favorite; });
  if (!changed) return std::unexpected(std::move(changed.error()));
  return favorite;
}

core::Result<std::string> move_connection_to_new_group(const EngineContext& engine, std::string_view id,
                                                       std::string_view name) {
  auto loaded = load_saved_connections(*engine);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Checked before the preferences change, so an unknown id leaves no empty group entry behind.
  if (std::ranges::find(*loaded, id, &SavedConnection::id) == loaded->end()) return core::fail(no_such_connection());

  std::string key = base::new_random_uuid();
  {
    // The block ends the saved-state lock before the move below is called. The group's preferences
    // are thus in place before a connection carries its key.
    auto saved_state = engine->sessions->lock_saved_state();
    auto added = change_group(engine, key, [&](GroupMeta& meta) { meta = GroupMeta{trimmed_name(name), {}, false}; });
    if (!added) return std::unexpected(std::move(added.error()));
  }
  if (auto moved = move_saved_connection(engine, id, key, std::nullopt); !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  return key;
}

core::Result<void> set_connection_color(const EngineContext& engine, std::string_view connection,
                                        std::optional<SidebarColor> color) {
  auto saved_state = engine->sessions->lock_saved_state();
  const std::string_view id = connection_id_of_key(connection);
  StoreResult<int> changed = [&]() -> StoreResult<int> {
    StoreLock held = engine->store->lock();
    VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), "UPDATE connections SET color = ?2 WHERE id = ?1"));
    StoreResult<void> bound = stmt.bind_text(1, id);
    if (bound) bound = color ? stmt.bind_text(2, sidebar_color_name(*color)) : stmt.bind_null(2);
    if (bound) bound = stmt.run();
    if (!bound) return store_fail(std::move(bound.error()));
    // Read while the store lock is still held, since the count belongs to the last change on this
    // database handle. It counts matched rows, so setting the same colour again still gives 1, and
    // 0 means that the id has no row.
    return sqlite3_changes(held.db());
  }();
  if (!changed) return core::fail(engine_error_from_state_error(changed.error()));
  if (*changed == 0) return core::fail(no_such_connection());
  refresh_saved_connections(*engine);
  return {};
}

core::Result<std::vector<DamagedConnection>> list_damaged_connections(Store& store) {
  // Takes only the damaged part of a full load; the readable rows are dropped.
  auto loaded = store.load_connections();
  if (!loaded) return core::fail(engine_error_from_state_error(loaded.error()));
  return std::move(loaded->damaged);
}

core::Result<std::map<std::string, SidebarColor, std::less<>>> read_connection_colors(Store& store) {
  struct Row {
    std::string id;
    std::string color;
  };
  StoreResult<std::vector<Row>> rows = [&]() -> StoreResult<std::vector<Row>> {
    StoreLock held = store.lock();
    VESK_STORE_TRY(stmt,
                   SqliteStatement::prepare(held.db(), "SELECT id, color FROM connections WHERE color IS NOT NULL"));
    return read_all_rows<Row>(stmt, [](SqliteStatement& row) -> StoreResult<Row> {
      return Row{row.lenient_text(0), row.lenient_text(1)};
    });
  }();
  if (!rows) return core::fail(engine_error_from_state_error(rows.error()));
  std::map<std::string, SidebarColor, std::less<>> colors;
  for (Row& row : *rows) {
    // The column keeps the capitalised names; anything else reads as none.
    if (auto color = sidebar_color_from_name(row.color)) colors.emplace(std::move(row.id), *color);
  }
  return colors;
}

core::Result<std::optional<SidebarColor>> read_connection_color(Store& store, std::string_view connection_id) {
  StoreResult<std::optional<std::string>> stored = [&]() -> StoreResult<std::optional<std::string>> {
    StoreLock held = store.lock();
    VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), "SELECT color FROM connections WHERE id = ?1"));
    if (auto bound = stmt.bind_text(1, connection_id); !bound) return store_fail(std::move(bound.error()));
    VESK_STORE_TRY(row, stmt.step());
    // A missing row and a NULL colour both come out as none; only a failed statement is an error.
    if (!row) return std::optional<std::string>();
    return stmt.optional_text(0);
  }();
  if (!stored) return core::fail(engine_error_from_state_error(stored.error()));
  if (!*stored) return std::optional<SidebarColor>();
  return sidebar_color_from_name(**stored);
}

}  // namespace vesk::engine
