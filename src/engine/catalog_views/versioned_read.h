#pragma once
// The read that catalog views share: a value cached under the connection's
// catalog version, re-read when the version moves while it is read.

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/state/catalog_view_cache.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// `read(version)` reads the value afresh; `prune()` runs after each store.
// Two attempts are checked against the version noted before each; a third
// read, when both saw the version move, is returned unstored. The cache's
// mutex is held only to look up and to store.
template <class Value, class Map, class Key, class Read, class Prune>
base::Async<core::Result<std::shared_ptr<const Value>>> read_versioned_view(EngineContext engine, std::uint64_t handle,
                                                                            std::mutex& mutex, Map& map, Key key,
                                                                            Read read, Prune prune) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::uint64_t version = catalog_version(*engine, handle);
    {
      std::lock_guard guard(mutex);
      auto found = map.find(key);
      if (found != map.end() && found->second.version == version) co_return found->second.value;
    }
    core::Result<std::shared_ptr<const Value>> value = co_await read(version);
    if (!value) co_return value;
    if (catalog_version(*engine, handle) == version) {
      {
        std::lock_guard guard(mutex);
        map.insert_or_assign(key, VersionedView<Value>{version, *value});
      }
      prune();
      co_return value;
    }
  }
  co_return co_await read(catalog_version(*engine, handle));
}

}  // namespace vesk::engine
