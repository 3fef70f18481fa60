#pragma once
// The operator names of a row filter, as the stored tabs and the front end
// spell them.

#include <array>
#include <optional>
#include <string_view>

#include "core/dialect/filter_condition.h"

namespace vesk::core {

// In the order of `FilterOp`.
inline constexpr std::array<std::string_view, 14> filter_op_names = {
    "Contains", "Is", "IsNot", "IsEmpty", "IsNotEmpty", "Starts", "Like",
    "Gt",       "Lt", "Gte",   "Lte",     "KeyEquals",  "IsNull", "IsNotNull",
};

inline std::string_view filter_op_name(FilterOp op) { return filter_op_names[static_cast<std::size_t>(op)]; }

// Exact spelling only.
inline std::optional<FilterOp> filter_op_from_name(std::string_view name) {
  for (std::size_t i = 0; i < filter_op_names.size(); ++i) {
    if (filter_op_names[i] == name) return static_cast<FilterOp>(i);
  }
  return std::nullopt;
}

}  // namespace vesk::core
