#pragma once
// One label as the labels and saveLabel replies write it, with its rules.

#include <optional>
#include <string>

#include "engine/connections/labels.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

using LabelRulesDto = engine::LabelRules;

struct LabelDto {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> color_css;
  bool builtin = false;  // one of the four environments
  LabelRulesDto rules;
};

class ReplySink;

// The key "rules" and its object, into an object the caller opened.
void write_label_rules_field(ReplySink& sink, const LabelRulesDto& rules);

VESK_REPLY_TYPE(engine::LabelDropRule);
VESK_REPLY_TYPE(LabelRulesDto);
VESK_REPLY_TYPE(LabelDto);

}  // namespace vesk::server
