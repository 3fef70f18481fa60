#pragma once
// The eight label colours as the front end names and paints them.

#include <optional>
#include <string_view>

#include "engine/connections/labels.h"

namespace vesk::server {

// "green", "amber", "red", "blue", "purple", "pink", "teal", "slate".
std::string_view label_color_word(engine::LabelColor color);
std::string_view label_color_css(engine::LabelColor color);
// Exact, case-sensitive.
std::optional<engine::LabelColor> label_color_from_word(std::string_view word);

}  // namespace vesk::server
