/*
 * Answers nullopt without looking at the column, generated or not.
 */
#include "engine/tables/insert_fill_stand_in.h"

#include "core/catalog/table_structure.h"

namespace vesk::engine {

std::optional<InsertFill> insert_fill_from_default(const core::StructureColumn&) { return std::nullopt; }

}  // namespace vesk::engine
