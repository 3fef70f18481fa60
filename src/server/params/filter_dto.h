#pragma once
// One row filter as the front end sends it, and its operator word. The
// column may be the any-column text, which passes through unchanged.

#include <array>
#include <string_view>

#include "core/dialect/filter_condition.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

using core::FilterOp;

// The operator words, in the order of `FilterOp`.
inline constexpr std::array<std::string_view, 14> kFilterOpWords = {
    "Contains", "Is", "IsNot", "IsEmpty", "IsNotEmpty", "Starts", "Like",
    "Gt",       "Lt", "Gte",   "Lte",     "KeyEquals",  "IsNull", "IsNotNull",
};

struct FilterDto {
  Text column;
  FilterOp op = FilterOp::Contains;
  Text value;  // absent is the empty text

  friend bool operator==(const FilterDto&, const FilterDto&) = default;
};

VESK_PARAMS_TYPE(FilterOp);
VESK_PARAMS_TYPE(FilterDto);

}  // namespace vesk::server::params
