#pragma once
// Several column and key changes of one table reviewed as one plan: each is
// checked against the table as the earlier ones leave it. On SQLite, a batch
// that needs a rebuild gets one rebuild for the whole batch.

#include <span>
#include <string_view>
#include <vector>

#include "core/catalog/table_ref.h"
#include "core/catalog/table_structure.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "core/schema/schema_change.h"

namespace vesk::core {

// `backslash_escapes` as for `plan_table_draft`.
Result<SchemaChangePlan> plan_schema_batch(SqlDialect dialect, const TableRef& table, const TableStructure& structure,
                                           std::span<const SchemaChange> changes, bool backslash_escapes = true);

// Replaces the combined plan's statements with one rebuild for the batch.
Result<void> plan_sqlite_batch_rebuild(SchemaChangePlan& plan, std::span<const SchemaChange> changes);

}  // namespace vesk::core
