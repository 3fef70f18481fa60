#pragma once

#include <string_view>

#include "engine/connections/environment.h"

namespace vesk::engine {

// "Development", "QA / Staging", "Production", "On this Mac": the
// environment as sentences for the owner name it.
std::string_view environment_full_name(Environment env);

}  // namespace vesk::engine
