#pragma once  // Notes on this area: docs/core/filters.md
// The row-filter language: conditions typed like a WHERE clause
// (plan = 'team' AND seats >= 5 OR name LIKE 'zaza%') read into filter
// conditions. It never writes SQL and never touches a database.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/catalog/grid_column.h"
#include "core/dialect/filter_condition.h"
#include "core/engine/engine_kind.h"

namespace vesk::core {

// What a filter text says: the groups (each group's conditions must all hold,
// the groups are alternatives), or the one sentence that tells the owner how
// to fix the text. The message is a plain text rather than a `VeskError`, so
// the language also builds where `std::expected` is missing (the clang fuzzer).
struct FilterParse {
  FilterGroups groups;
  std::optional<std::string> message;
};

// The most conditions, over all groups, that one filter text may expand to.
inline constexpr std::size_t max_filter_conditions = 10000;

// An empty text gives no groups; a text of blanks and semicolons only gives
// one empty group. `columns` supply only names and value classes; `dialect`
// decides only whether backticks quote names (MySQL).
FilterParse parse_filter_conditions(std::string_view text, std::string_view table_name,
                                    std::span<const GridColumn> columns, SqlDialect dialect);

}  // namespace vesk::core
