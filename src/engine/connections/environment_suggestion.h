#pragma once

#include <optional>
#include <string_view>

#include "engine/connections/environment.h"

namespace vesk::engine {

// The environment that the words of a connection's host, database and file
// name point to: production words first across all three, then staging,
// then development, then the signs of this machine; none when nothing
// matches. Words are runs of Unicode letters and digits after full
// lower-casing, compared whole ("prod-db" says prod, "production1" does
// not). Callers pass an empty text for a missing database or file.
std::optional<Environment> suggest_environment(std::string_view host, std::string_view database, std::string_view file);

}  // namespace vesk::engine
