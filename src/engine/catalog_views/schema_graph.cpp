/*
 * Reads all tables, columns and foreign keys of a connection as one job and limits them before the
 * result is cached. Callers therefore share a read-only graph that is already cut, and the
 * untrimmed one is not kept.
 */
#include "engine/catalog_views/schema_graph.h"

#include <set>
#include <utility>

#include "engine/catalog_views/catalog_view.h"
#include "engine/catalog_views/versioned_read.h"

namespace vesk::engine {

// With tables A, B, C and a `max` of 2, A and B stay, `total` is 3, the key from A to B stays and
// the one from B to C goes. A `max` equal to the table count changes nothing.
LimitedSchemaGraph limit_graph_tables(core::CatalogSnapshot graph, std::size_t max) {
  LimitedSchemaGraph limited;
  limited.total = graph.tables.size();
  if (max >= graph.tables.size()) {
    limited.graph = std::move(graph);
    return limited;
  }
  limited.truncated = true;
  graph.tables.resize(max);
  // Filled after the resize so that it knows only the tables that stayed. It holds views into
  // their names, so the tables must not change or move until the keys are filtered.
  std::set<std::pair<std::string_view, std::string_view>> kept;
  for (const core::TableColumns& table : graph.tables) kept.emplace(table.table.schema, table.table.name);
  std::erase_if(graph.foreign_keys, [&kept](const core::TableForeignKey& key) {
    return !kept.contains({key.schema, key.table}) || !kept.contains({key.ref_schema, key.ref_table});
  });
  limited.graph = std::move(graph);
  return limited;
}

base::Async<core::Result<std::shared_ptr<const LimitedSchemaGraph>>> load_schema_graph(EngineContext engine,
                                                                                        std::uint64_t handle) {
  CatalogViewCache& caches = *engine->catalog;
  // The version is ignored because LimitedSchemaGraph has no field for it.
  auto read = [engine, handle](std::uint64_t) -> base::Async<core::Result<std::shared_ptr<const LimitedSchemaGraph>>> {
    core::requests::AllColumns request{.connection = handle};
    auto graph = co_await load_catalog_view_of(engine, std::move(request), "schemaGraph", handle);
    if (!graph) co_return std::unexpected(std::move(graph.error()));
    co_return std::make_shared<const LimitedSchemaGraph>(limit_graph_tables(std::move(*graph), schema_graph_table_limit));
  };
  auto prune = [engine] { prune_closed_connection_caches(*engine); };
  co_return co_await read_versioned_view<LimitedSchemaGraph>(engine, handle, caches.graphs_mutex, caches.graphs, handle,
                                                             std::move(read), std::move(prune));
}

}  // namespace vesk::engine
