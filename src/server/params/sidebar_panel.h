#pragma once
// Which sidebar panel shows ("connections", "saved", "history"), read
// straight into the kept preferences' value (engine/connections/ui_prefs.h),
// declared here by its codes alone.

#include <cstdint>

#include "server/params/params_type.h"

namespace vesk::engine {
enum class SidebarPanel : std::uint8_t;
}  // namespace vesk::engine

namespace vesk::server::params {

using SidebarPanel = engine::SidebarPanel;

VESK_PARAMS_TYPE(SidebarPanel);

}  // namespace vesk::server::params
