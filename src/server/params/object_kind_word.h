#pragma once
// The object kind words of params ("view", "materializedView", "trigger",
// "function", "procedure", "sequence"), read straight into the core's
// object kind (core/catalog/object_list.h), declared here by its codes
// alone.

#include <cstdint>

#include "server/params/params_type.h"

namespace vesk::core {
enum class ObjectKind : std::uint8_t;
}  // namespace vesk::core

namespace vesk::server::params {

VESK_PARAMS_TYPE(core::ObjectKind);

}  // namespace vesk::server::params
