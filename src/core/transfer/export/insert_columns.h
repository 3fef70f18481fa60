#pragma once
// How an INSERT of a table's rows writes its columns, shared by the SQL
// export, copies as INSERT and result exports as INSERT.

#include <span>

#include "core/catalog/grid_column.h"
#include "core/catalog/table_structure.h"

namespace vesk::core {

// A generated column is left out, while an identity column (which the grid
// counts as generated when it is GENERATED ALWAYS) is written, on PostgreSQL
// with OVERRIDING SYSTEM VALUE. Clears `generated` of every identity column
// of `columns`; true when there was one.
bool keep_identity_columns(std::span<GridColumn> columns, const TableStructure& structure);

}  // namespace vesk::core
