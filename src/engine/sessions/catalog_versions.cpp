/*
 * Counts catalog changes per handle and uses the count to decide which cached views are still
 * current. A bump raises the count, sweeps the caches and plans, and only then sends the push. The
 * prune functions compare entries with the current count and the open handles instead. The count
 * and each cached map have their own mutex; where two are held together, the map's is taken first
 * and versions_mutex inside it.
 */
#include "engine/sessions/catalog_versions.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "engine/designer/object_plan_registry.h"
#include "engine/designer/schema_plan_registry.h"
#include "engine/sessions/open_handles.h"
#include "engine/state/catalog_view_cache.h"
#include "engine/state/shell_state.h"

namespace vesk::engine {

namespace {

// `keep` runs with the map's mutex held, so it must not lock that mutex again. erase returns the
// next iterator, which keeps the loop valid after a removal.
template <class Map, class Keep>
void erase_unless(std::mutex& mutex, Map& map, Keep keep) {
  std::lock_guard guard(mutex);
  for (auto it = map.begin(); it != map.end();) {
    it = keep(*it) ? std::next(it) : map.erase(it);
  }
}

// These two overloads read the handle from either key type, a structure key or a plain number, so
// one predicate can serve differently keyed maps.
template <class Value>
std::uint64_t handle_of(const std::pair<const CatalogViewCache::StructureKey, Value>& entry) {
  return std::get<0>(entry.first);
}
template <class Value>
std::uint64_t handle_of(const std::pair<const std::uint64_t, Value>& entry) {
  return entry.first;
}

// Whether each cached entry stays; the three maps one after another, each
// under its own mutex alone.
template <class Keep>
void keep_cached_views(CatalogViewCache& caches, Keep keep) {
  erase_unless(caches.structures_mutex, caches.structures, keep);
  erase_unless(caches.graphs_mutex, caches.graphs, keep);
  erase_unless(caches.object_lists_mutex, caches.object_lists, keep);
}

}  // namespace

std::uint64_t catalog_version(const EngineState& engine, std::uint64_t handle) {
  std::lock_guard guard(engine.catalog->versions_mutex);
  // find rather than operator[], so that asking does not add an entry.
  auto it = engine.catalog->versions.find(handle);
  return it == engine.catalog->versions.end() ? 0 : it->second;
}

std::uint64_t bump_catalog_version(const EngineState& engine, std::uint64_t handle) {
  CatalogViewCache& caches = *engine.catalog;
  std::uint64_t version = 0;
  {
    std::lock_guard guard(caches.versions_mutex);
    // A missing entry starts at 0, so the first bump gives 1.
    version = ++caches.versions[handle];
  }
  // No cache lock is held past this point, so a plan registry's lock can be
  // taken after it without an order to keep.
  keep_cached_views(caches, [handle, version](const auto& entry) {
    // Another thread may raise the version and cache a view before this sweep runs. With version 5
    // here, an entry made at 6 stays and one made at 4 goes.
    return handle_of(entry) != handle || entry.second.version >= version;
  });
  drop_stale_schema_plans(engine, handle, version);
  drop_stale_object_plans(engine, handle, version);
  engine.shell->push.send(EnginePush{CatalogChangedPush{handle, version}});
  return version;
}

void announce_catalog_changed(const EngineState& engine, std::uint64_t handle) {
  engine.shell->push.send(EnginePush{CatalogChangedPush{handle, catalog_version(engine, handle)}});
}

void prune_closed_connection_caches(const EngineState& engine) {
  std::set<std::uint64_t> open;
  // The open handles are collected once, before a cache mutex is taken.
  for (const auto& [handle, connection_id] : list_open_handles(engine)) open.insert(handle);
  CatalogViewCache& caches = *engine.catalog;
  const auto keep = [&engine, &open](const auto& entry) {
    const std::uint64_t handle = handle_of(entry);
    // catalog_version locks versions_mutex while the map's mutex is held. bump_catalog_version
    // releases versions_mutex before it sweeps, so the two cannot block each other; nesting them
    // the other way round could deadlock.
    return open.contains(handle) && entry.second.version == catalog_version(engine, handle);
  };
  erase_unless(caches.structures_mutex, caches.structures, keep);
  erase_unless(caches.graphs_mutex, caches.graphs, keep);
}

void prune_object_list_cache(const EngineState& engine) {
  std::set<std::uint64_t> open;
  for (const auto& [handle, connection_id] : list_open_handles(engine)) open.insert(handle);
  CatalogViewCache& caches = *engine.catalog;
  erase_unless(caches.object_lists_mutex, caches.object_lists, [&engine, &open](const auto& entry) {
    return open.contains(entry.first) && entry.second.version == catalog_version(engine, entry.first);
  });
}

void forget_catalog_views(const EngineState& engine, std::uint64_t handle) {
  // Drops the handle's entries whatever their version; its version count is left in place.
  keep_cached_views(*engine.catalog, [handle](const auto& entry) { return handle_of(entry) != handle; });
  engine.catalog->completion_columns.forget_handle(handle);
}

}  // namespace vesk::engine
