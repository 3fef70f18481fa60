#pragma once
// The params of "controlTunnel": one action for the tunnel service or for
// one tunnel. The reader takes any action text; the method checks it.

#include <optional>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct TunnelControlParams {
  Text action;
  std::optional<Text> id;  // the tunnel, by its name or its ID

  friend bool operator==(const TunnelControlParams&, const TunnelControlParams&) = default;
};

VESK_PARAMS_TYPE(TunnelControlParams);

}  // namespace vesk::server::params
