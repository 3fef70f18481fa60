#include "engine/sessions/catalog_versions.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "engine/sessions/open_handles.h"
#include "engine/state/catalog_caches_stand_in.h"
#include "engine/state/shell_state.h"

namespace vesk::engine {

namespace {

template <class Map, class Keep>
void erase_unless(std::mutex& mutex, Map& map, Keep keep) {
  std::lock_guard guard(mutex);
  for (auto it = map.begin(); it != map.end();) {
    it = keep(*it) ? std::next(it) : map.erase(it);
  }
}

std::uint64_t handle_of(const CatalogCaches::TableMap::value_type& entry) { return std::get<0>(entry.first); }
std::uint64_t handle_of(const CatalogCaches::HandleMap::value_type& entry) { return entry.first; }

}  // namespace

std::uint64_t catalog_version(const EngineState& engine, std::uint64_t handle) {
  std::lock_guard guard(engine.catalog->versions_mutex);
  auto it = engine.catalog->versions.find(handle);
  return it == engine.catalog->versions.end() ? 0 : it->second;
}

std::uint64_t bump_catalog_version(const EngineState& engine, std::uint64_t handle) {
  CatalogCaches& caches = *engine.catalog;
  std::uint64_t version = 0;
  {
    std::lock_guard guard(caches.versions_mutex);
    version = ++caches.versions[handle];
  }
  const auto current = [handle, version](const auto& entry) {
    return handle_of(entry) != handle || entry.second >= version;
  };
  erase_unless(caches.tables_mutex, caches.tables, current);
  erase_unless(caches.handles_mutex, caches.handles, current);
  engine.shell->push.send(EnginePush{CatalogChangedPush{handle, version}});
  return version;
}

void prune_closed_connection_caches(const EngineState& engine) {
  std::set<std::uint64_t> open;
  for (const auto& [handle, connection_id] : list_open_handles(engine)) open.insert(handle);
  const auto keep = [&engine, &open](const auto& entry) {
    const std::uint64_t handle = handle_of(entry);
    return open.contains(handle) && entry.second == catalog_version(engine, handle);
  };
  erase_unless(engine.catalog->tables_mutex, engine.catalog->tables, keep);
  erase_unless(engine.catalog->handles_mutex, engine.catalog->handles, keep);
}

}  // namespace vesk::engine
