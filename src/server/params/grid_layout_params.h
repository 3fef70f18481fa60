#pragma once
// The params of the methods that store a table grid's column layout:
// "setLayout" (the shown order of the columns and how many are frozen) and
// "setWidths" (one width per column). Both carry the table reference
// flattened beside their own keys, so any other key ("hidden" included) is
// dropped with the keys the reference does not claim. Whether a position
// exists or a width is sensible is the storing method's check.

#include <optional>
#include <vector>

#include "server/params/params_type.h"
#include "server/params/table_params.h"
#include "server/params/type_ops.h"

namespace vesk::server::params {

struct SetLayoutParams {
  std::vector<Usize> order;  // column positions, in the order they are shown
  Usize frozen;              // how many of the shown columns, from the first
  TableParams table;

  friend bool operator==(const SetLayoutParams&, const SetLayoutParams&) = default;
};

struct SetWidthsParams {
  // One entry per column; none for a column without a stored width. Read as
  // sent (a width past the f32 range is infinity): the bounds are the
  // storing method's.
  std::vector<std::optional<float>> widths;
  TableParams table;

  friend bool operator==(const SetWidthsParams&, const SetWidthsParams&) = default;
};

VESK_PARAMS_TYPE(SetLayoutParams);
VESK_PARAMS_TYPE(SetWidthsParams);

}  // namespace vesk::server::params
