#pragma once
// The catalog views' caches: each core handle's catalog version and the
// reads kept under it (table structures, schema graphs, object lists). A
// value is shared, so a reader keeps its copy while the entry is replaced.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "core/catalog/table_structure.h"
#include "engine/editor/column_cache.h"

namespace vesk::engine {

struct LimitedSchemaGraph;
struct ObjectList;
class SchemaPlanRegistry;
class ObjectPlanRegistry;

template <class Value>
struct VersionedView {
  std::uint64_t version = 0;
  std::shared_ptr<const Value> value;
};

// Every map behind its own mutex, none held across a wait for the worker.
// The versions' mutex may be taken while a cache map's mutex is held, never
// the reverse.
class CatalogViewCache {
 public:
  // (handle, schema, table).
  using StructureKey = std::tuple<std::uint64_t, std::string, std::string>;

  mutable std::mutex versions_mutex;
  std::map<std::uint64_t, std::uint64_t> versions;
  std::mutex structures_mutex;
  std::map<StructureKey, VersionedView<core::TableStructure>> structures;
  std::mutex graphs_mutex;
  std::map<std::uint64_t, VersionedView<LimitedSchemaGraph>> graphs;
  std::mutex object_lists_mutex;
  std::map<std::uint64_t, VersionedView<ObjectList>> object_lists;
  // Column names read for the SQL editor's completion; locks itself.
  CompletionColumnCache completion_columns;
  // The designer's reviewed plans (table changes, object definitions),
  // which a catalog change makes stale as it does the views. Each has a
  // mutex of its own, taken only after the ones above are released.
  std::shared_ptr<SchemaPlanRegistry> schema_plans;
  std::shared_ptr<ObjectPlanRegistry> object_plans;
};

}  // namespace vesk::engine
