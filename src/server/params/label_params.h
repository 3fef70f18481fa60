#pragma once
// The params of "saveLabel" and "deleteLabel". The rules are read straight
// into the engine's label rules; every rule must be sent, so a front end
// that forgets one never loosens a label by default.

#include <optional>

#include "engine/connections/labels.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

using DropRule = engine::LabelDropRule;
using LabelRulesDto = engine::LabelRules;

struct SaveLabelParams {
  std::optional<Text> id;  // absent or null: a new label
  Text name;
  std::optional<Text> color;  // the method checks the word
  LabelRulesDto rules;
  friend bool operator==(const SaveLabelParams&, const SaveLabelParams&) = default;
};

// "deleteLabel".
struct LabelIdParams {
  Text id;
  friend bool operator==(const LabelIdParams&, const LabelIdParams&) = default;
};

VESK_PARAMS_TYPE(DropRule);
VESK_PARAMS_TYPE(LabelRulesDto);
VESK_PARAMS_TYPE(SaveLabelParams);
VESK_PARAMS_TYPE(LabelIdParams);

}  // namespace vesk::server::params
