/*
 * Reads one table's structure as a "structure" job on the connection's worker and serves it from
 * the versioned cache when possible. A failed read passes its error on, and a successful one is
 * shared as an immutable object.
 */
#include "engine/catalog_views/table_structure_view.h"

#include "engine/catalog_views/catalog_view.h"
#include "engine/catalog_views/versioned_read.h"

namespace vesk::engine {

base::Async<core::Result<std::shared_ptr<const core::TableStructure>>> fetch_structure_from_worker(
    EngineContext engine, std::uint64_t handle, core::TableRef table) {
  CatalogViewCache& caches = *engine->catalog;
  // The read keeps its own copies of the handle and the table, so it does not depend on this
  // function's parameters.
  auto read = [engine, handle, table](std::uint64_t) -> base::Async<core::Result<std::shared_ptr<const core::TableStructure>>> {
    core::requests::TableStructure request{.connection = handle, .table = table};
    auto structure = co_await load_catalog_view_of(engine, std::move(request), "structure", handle);
    if (!structure) co_return std::unexpected(std::move(structure.error()));
    co_return std::make_shared<const core::TableStructure>(std::move(*structure));
  };
  auto prune = [engine] { prune_closed_connection_caches(*engine); };
  // With the handle and schema in the key, tables of the same name in two schemas, or on two
  // connections, get separate entries.
  CatalogViewCache::StructureKey key{handle, table.schema, table.name};
  co_return co_await read_versioned_view<core::TableStructure>(engine, handle, caches.structures_mutex,
                                                               caches.structures, std::move(key), std::move(read),
                                                               std::move(prune));
}

}  // namespace vesk::engine
