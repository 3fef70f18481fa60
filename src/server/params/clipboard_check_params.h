#pragma once
// The params of the methods that look at a selection or at clipboard text
// before anything changes: "classifyClip" (the shape of a clipboard text
// against an open table) and "aggregate" (a one-line summary of the selected
// cells, which names no table).

#include <optional>
#include <vector>

#include "server/params/params_type.h"
#include "server/params/table_params.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct ClassifyClipParams {
  Text text;  // may fill a whole frame; moved, never copied
  TableParams table;

  friend bool operator==(const ClassifyClipParams&, const ClassifyClipParams&) = default;
};

struct AggregateParams {
  std::vector<std::optional<Text>> cells;  // none stands for a NULL cell

  friend bool operator==(const AggregateParams&, const AggregateParams&) = default;
};

VESK_PARAMS_TYPE(ClassifyClipParams);
VESK_PARAMS_TYPE(AggregateParams);

}  // namespace vesk::server::params
