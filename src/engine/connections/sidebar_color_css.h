#pragma once
// The CSS form of a connection or group colour, as the sidebar paints it:
// "hsl(H S% L%)" in whole numbers.

#include <string_view>

#include "engine/connections/ui_prefs.h"

namespace vesk::engine {

std::string_view sidebar_color_css(SidebarColor color);

}  // namespace vesk::engine
