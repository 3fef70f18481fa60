#pragma once
// The catalog version of each open core connection: raised whenever the
// engine learns that the connection's catalog changed, so that structures
// cached at an older version are known to be stale.

#include <cstdint>

#include "engine/state/engine_state.h"

namespace vesk::engine {

// 0 for a handle whose catalog never changed.
std::uint64_t catalog_version(const EngineState& engine, std::uint64_t handle);

// Raises the handle's version by one and gives it, drops the handle's cached
// views of older versions and its reviewed plans of other versions that are
// not being applied, and tells every UI session ("catalog.changed").
std::uint64_t bump_catalog_version(const EngineState& engine, std::uint64_t handle);

// Tells every UI session that the handle's catalog changed
// ("catalog.changed") with the version it has now; the version is not
// raised and no cached view is dropped.
void announce_catalog_changed(const EngineState& engine, std::uint64_t handle);

// Drops cached structures and schema graphs of handles no longer open and
// of versions that are no longer current.
void prune_closed_connection_caches(const EngineState& engine);
// The same for the object lists.
void prune_object_list_cache(const EngineState& engine);
// Drops every cached view of the handle (it is being released).
void forget_catalog_views(const EngineState& engine, std::uint64_t handle);

}  // namespace vesk::engine
