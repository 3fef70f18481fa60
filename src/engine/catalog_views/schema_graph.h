#pragma once
// The schema graph of a database: its tables with their columns and the
// foreign keys between them, limited to a number of tables for drawing.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/async/async.h"
#include "core/catalog/engine_records.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

inline constexpr std::size_t schema_graph_table_limit = 2000;

// The graph's tables and edges (each foreign key runs from its table to the
// table it references), with how many tables there were before limiting.
struct LimitedSchemaGraph {
  core::CatalogSnapshot graph;
  bool truncated = false;
  std::uint64_t total = 0;
};

// The first `max` tables in order, and the edges whose both ends stayed.
LimitedSchemaGraph limit_graph_tables(core::CatalogSnapshot graph, std::size_t max);

// The cached graph while the catalog version stands still; otherwise read
// as a "schemaGraph" job and limited to 2000 tables.
base::Async<core::Result<std::shared_ptr<const LimitedSchemaGraph>>> load_schema_graph(EngineContext engine,
                                                                                        std::uint64_t handle);

}  // namespace vesk::engine
