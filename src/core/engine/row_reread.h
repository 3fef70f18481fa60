#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/grid_column.h"
#include "core/catalog/table_ref.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// NotFound, "That row is no longer there", hint "Reload the table.".
VeskError row_gone_error();

// Reads one cell of the row with the given key again, as text, through the
// engine's own `query_rows`: its bytes, or absent for SQL NULL. A row that
// is gone gives `row_gone_error`.
base::Async<Result<std::optional<std::string>>> reread_row(Engine& engine, TableRef table,
                                                           std::vector<GridColumn> columns,
                                                           std::vector<std::string> key, std::string column);

}  // namespace vesk::core
