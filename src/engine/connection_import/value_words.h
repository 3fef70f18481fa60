#pragma once

#include <optional>
#include <string_view>

#include "engine/connections/environment.h"
#include "engine/connections/saved_connection.h"

namespace vesk::engine::connection_import {

// The free words other tools write for an SSL mode ("verify_full",
// "REQUIRED", "disabled") and for an environment ("Production", "staging").
// A word outside the tables is not recognised; the caller decides what that
// means for its format.
std::optional<SslMode> ssl_mode_from_word(std::string_view word);
std::optional<Environment> environment_from_word(std::string_view word);

}  // namespace vesk::engine::connection_import
