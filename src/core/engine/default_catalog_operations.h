#pragma once
// The bodies of `check_atomic_edits`, `enum_labels` and `all_columns` that an
// engine takes when it has no better answer of its own.

#include "base/async/async.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/table_ref.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// Succeeds at once without looking at the table or the database.
base::Async<Result<void>> default_check_atomic_edits(TableRef table);

// An empty map at once: the database has no enum columns to offer.
base::Async<Result<EnumLabels>> default_enum_labels(TableRef table);

// Through the engine's own reads, one after the other: the foreign keys, the
// table list, then each table's grid columns in list order. The first failure
// ends it; a partial list is never returned.
base::Async<Result<CatalogSnapshot>> default_all_columns(Engine& engine);

}  // namespace vesk::core
