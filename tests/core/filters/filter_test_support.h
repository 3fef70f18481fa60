#pragma once
// Columns and a compact text form of filter groups for the filter-language tests.

#include <string>
#include <vector>

#include "core/catalog/grid_column.h"
#include "core/dialect/filter_condition.h"

namespace vesk::core::test {

inline GridColumn filter_column(std::string name, ValueClass value_class) {
  GridColumn column;
  column.name = std::move(name);
  column.value_class = value_class;
  return column;
}

// A table "orders" with a column of each class the language treats apart.
inline std::vector<GridColumn> order_columns() {
  return {
      filter_column("plan", ValueClass::Text),     filter_column("seats", ValueClass::Integer),
      filter_column("price", ValueClass::Numeric), filter_column("name", ValueClass::Text),
      filter_column("data", ValueClass::Json),     filter_column("flag", ValueClass::Bool),
      filter_column("created", ValueClass::DateTime), filter_column("kind", ValueClass::Enum),
      filter_column("total", ValueClass::Numeric), filter_column("größe", ValueClass::Integer),
      filter_column("a", ValueClass::Integer),     filter_column("b", ValueClass::Integer),
      filter_column("c", ValueClass::Integer),
  };
}

inline const char* filter_op_name(FilterOp op) {
  static const char* const names[] = {"Contains", "Is",  "IsNot", "IsEmpty", "IsNotEmpty", "Starts", "Like",
                                      "Gt",       "Lt",  "Gte",   "Lte",     "KeyEquals",  "IsNull", "IsNotNull"};
  return names[static_cast<int>(op)];
}

// "[a Is 1, b Is 2] [c Is 4]"; the any-column marker shows as "*any".
inline std::string describe_groups(const FilterGroups& groups) {
  std::string out;
  for (const auto& group : groups) {
    if (!out.empty()) out += ' ';
    out += '[';
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i > 0) out += ", ";
      out += group[i].column == any_column_marker ? std::string("*any") : group[i].column.str();
      out += ' ';
      out += filter_op_name(group[i].op);
      if (!group[i].value.empty()) out += ' ' + group[i].value.str();
    }
    out += ']';
  }
  return out;
}

}  // namespace vesk::core::test
