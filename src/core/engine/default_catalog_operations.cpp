/*
 * Gives fallback answers for engine operations: two finish without awaiting anything, while the
 * snapshot awaits the engine's own reads in turn, so 200 tables take 202 reads.
 */
#include "core/engine/default_catalog_operations.h"

namespace vesk::core {

base::Async<Result<void>> default_check_atomic_edits(TableRef) { co_return Result<void>(); }

base::Async<Result<EnumLabels>> default_enum_labels(TableRef) { co_return EnumLabels{}; }

base::Async<Result<CatalogSnapshot>> default_all_columns(Engine& engine) {
  auto keys = co_await engine.foreign_keys();
  if (!keys) co_return fail(std::move(keys.error()));
  auto tables = co_await engine.list_tables();
  if (!tables) co_return fail(std::move(tables.error()));
  CatalogSnapshot snapshot;
  snapshot.tables.reserve(tables->size());
  for (auto& entry : *tables) {
    // Named first: g++ 12 destroys an aggregate temporary of a co_await
    // statement twice.
    TableRef table{entry.schema, entry.name};
    auto columns = co_await engine.grid_columns(std::move(table));
    if (!columns) co_return fail(std::move(columns.error()));
    // `entry` is moved only now, after its names were copied for the column read; an earlier move
    // could leave that read without them.
    snapshot.tables.push_back(TableColumns{std::move(entry), std::move(*columns)});
  }
  snapshot.foreign_keys = std::move(*keys);
  co_return snapshot;
}

}  // namespace vesk::core
