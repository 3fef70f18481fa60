#pragma once
// One row filter as the front end sends it, and its operator word. The
// column may be the any-column text, which passes through unchanged.

#include <array>
#include <string_view>

#include "core/dialect/filter_condition.h"
#include "core/dialect/filter_op_name.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

using core::FilterOp;

// The operator words, in the order of `FilterOp`.
inline constexpr const auto& kFilterOpWords = core::filter_op_names;

struct FilterDto {
  Text column;
  FilterOp op = FilterOp::Contains;
  Text value;  // absent is the empty text

  friend bool operator==(const FilterDto&, const FilterDto&) = default;
};

VESK_PARAMS_TYPE(FilterOp);
VESK_PARAMS_TYPE(FilterDto);

}  // namespace vesk::server::params
