#pragma once
// An AWS SSM port-forward a connection reaches its server through. The
// tunnel check refuses a blank target or a local port of 0 later; reading
// takes them.

#include <cstdint>
#include <optional>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct SsmSpecDto {
  Text target;
  std::optional<Text> profile;
  std::optional<Text> region;
  std::optional<std::uint16_t> local_port;

  friend bool operator==(const SsmSpecDto&, const SsmSpecDto&) = default;
};

VESK_PARAMS_TYPE(SsmSpecDto);

}  // namespace vesk::server::params
