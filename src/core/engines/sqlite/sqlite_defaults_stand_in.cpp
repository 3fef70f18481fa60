// Stand-in: the shared default bodies of `check_atomic_edits`,
// `enum_labels` and `all_columns` (src/core/engine/) replace these once they
// land; the SQLite engine then calls them.

#include "core/catalog/engine_records.h"
#include "core/engines/sqlite/sqlite_engine.h"

namespace vesk::core {

base::Async<Result<void>> SqliteEngine::check_atomic_edits(TableRef) { co_return Result<void>(); }

base::Async<Result<EnumLabels>> SqliteEngine::enum_labels(TableRef) { co_return EnumLabels{}; }

base::Async<Result<CatalogSnapshot>> SqliteEngine::all_columns() {
  auto keys = co_await foreign_keys();
  if (!keys) co_return fail(std::move(keys.error()));
  auto tables = co_await list_tables();
  if (!tables) co_return fail(std::move(tables.error()));
  CatalogSnapshot snapshot;
  for (auto& entry : *tables) {
    auto columns = co_await grid_columns(TableRef{entry.schema, entry.name});
    if (!columns) co_return fail(std::move(columns.error()));
    snapshot.tables.push_back(TableColumns{std::move(entry), std::move(*columns)});
  }
  snapshot.foreign_keys = std::move(*keys);
  co_return snapshot;
}

}  // namespace vesk::core
