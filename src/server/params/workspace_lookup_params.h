#pragma once
// The params of the workspace's look-ups: the colour theme ("getTheme") and
// the spotlight list ("spotlight").

#include <optional>

#include "server/params/params_type.h"
#include "server/params/spotlight_mode.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct GetThemeParams {
  std::optional<bool> system_dark;

  friend bool operator==(const GetThemeParams&, const GetThemeParams&) = default;
};

struct SpotlightParams {
  std::optional<Text> query;
  SpotlightMode mode{};

  friend bool operator==(const SpotlightParams&, const SpotlightParams&) = default;
};

VESK_PARAMS_TYPE(GetThemeParams);
VESK_PARAMS_TYPE(SpotlightParams);

}  // namespace vesk::server::params
