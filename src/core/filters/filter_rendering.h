#pragma once
// Filter conditions written back as the filter bar's condition text. The text
// is for reading, editing and parsing again with `parse_filter_conditions`;
// it is never sent to a database.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/filter_condition.h"
#include "core/engine/engine_kind.h"

namespace vesk::core {

// One text per non-empty group, in order: the group's conditions joined with
// " AND ". Callers join the texts with " OR ". `dialect` only quotes names.
std::vector<std::string> render_filter_group_sql(std::span<const std::vector<FilterCondition>> groups,
                                                 std::string_view table_name, SqlDialect dialect);

}  // namespace vesk::core
