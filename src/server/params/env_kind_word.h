#pragma once
// The environment words of params ("dev", "qa", "prod", "local"), read
// straight into the engine's environment (engine/connections/environment.h),
// declared here by its codes alone. No other case or alias is a word.

#include <cstdint>

#include "server/params/params_type.h"

namespace vesk::engine {
enum class Environment : std::uint8_t;
}  // namespace vesk::engine

namespace vesk::server::params {

using EnvKind = engine::Environment;

VESK_PARAMS_TYPE(EnvKind);

}  // namespace vesk::server::params
