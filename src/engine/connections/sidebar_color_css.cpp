/*
 * Turns a colour into CSS text by using the enum's number as a table index, so a new colour needs
 * an entry here too.
 */
#include "engine/connections/sidebar_color_css.h"

#include <array>

namespace vesk::engine {

std::string_view sidebar_color_css(SidebarColor color) {
  // In the order of SidebarColor.
  static constexpr std::array<std::string_view, 6> css{
      "hsl(212 62% 52%)", "hsl(152 45% 42%)", "hsl(38 78% 50%)",
      "hsl(268 48% 58%)", "hsl(336 58% 58%)", "hsl(215 14% 52%)",
  };
  return css[static_cast<std::size_t>(color)];
}

}  // namespace vesk::engine
