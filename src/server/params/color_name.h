#pragma once
// The colour words of connections and sidebar groups ("blue", "green",
// "amber", "purple", "pink", "slate"), read straight into the kept
// preferences' colour (engine/connections/ui_prefs.h), declared here by its
// codes alone. Label colours are another list.

#include <cstdint>

#include "server/params/params_type.h"

namespace vesk::engine {
enum class SidebarColor : std::uint8_t;
}  // namespace vesk::engine

namespace vesk::server::params {

using ColorName = engine::SidebarColor;

VESK_PARAMS_TYPE(ColorName);

}  // namespace vesk::server::params
