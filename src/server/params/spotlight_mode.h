#pragma once
// The kind of spotlight search a request asks for.

#include <cstdint>

#include "server/params/params_type.h"

namespace vesk::server::params {

enum class SpotlightMode : std::uint8_t { Legacy, QuickOpen, Commands, Candidates };

VESK_PARAMS_TYPE(SpotlightMode);

}  // namespace vesk::server::params
