#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/engine/connection_settings.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The first setting of `spec`, or of the secrets that travel beside it,
// that holds a NUL character, by the name the owner knows it by. The
// client libraries and programs these go to read a text only up to its
// first NUL, so a host "a\0.b" would reach "a" while "a\0.b" is shown.
std::optional<std::string_view> connection_nul_setting(const ConnectionSpec& spec,
                                                       const std::optional<std::string>& password,
                                                       const std::optional<std::string>& ssh_secret);

// Whether `text` holds a NUL character.
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// "The host cannot hold a NUL character.": a save refused.
VeskError nul_setting_save_refusal(std::string_view setting);

// A connection stored before with a NUL in `setting`, refused where it
// would be used (a connect, a test, a tool run), never passed on cut.
VeskError nul_setting_use_refusal(std::string_view setting);

}  // namespace vesk::core
