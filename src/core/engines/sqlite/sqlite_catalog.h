#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/catalog/object_list.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// One row of the object list query (name, type, tbl_name, sql) as an object:
// a view, or a trigger owned by its table; a NULL definition is empty.
Result<ObjectEntry> read_sqlite_schema_row(const std::vector<std::optional<std::string>>& row);

}  // namespace vesk::core
