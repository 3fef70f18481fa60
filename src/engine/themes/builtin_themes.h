#pragma once

#include <vector>

#include "engine/settings/theme_definition.h"

namespace vesk::engine {

// The six themes that ship with the program, code colours included, in the
// order basalt, paper, fjord, graphite, orchard, vesk. A fresh list each call.
std::vector<ThemeDefinition> builtin_themes();

}  // namespace vesk::engine
