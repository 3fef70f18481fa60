#pragma once
// The params of changing one command's key binding: "setKeyBinding" binds
// a chord, "resetKeyBinding" drops the command's own binding. Texts are
// taken as sent; the methods check them.

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct SetKeyBindingParams {
  Text command;
  Text chord;

  friend bool operator==(const SetKeyBindingParams&, const SetKeyBindingParams&) = default;
};

struct ResetKeyBindingParams {
  Text command;

  friend bool operator==(const ResetKeyBindingParams&, const ResetKeyBindingParams&) = default;
};

VESK_PARAMS_TYPE(SetKeyBindingParams);
VESK_PARAMS_TYPE(ResetKeyBindingParams);

}  // namespace vesk::server::params
