/*
 * Moves the given configuration into a handle and returns it.
 */
#include "core/bridge/core_bridge_stand_in.h"

namespace vesk::core {

CoreHandle spawn_core_bridge(CoreConfig config) { return CoreHandle{std::move(config)}; }

}  // namespace vesk::core
