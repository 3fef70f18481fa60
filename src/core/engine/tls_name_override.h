#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/engine/connection_settings.h"

namespace vesk::core {

// The certificate name to verify instead of the host: only under
// verify-full, only for a server name that is not blank and differs from
// the host (both trimmed; ASCII letters compared without case). Otherwise
// none, and the certificate is checked against the host itself.
std::optional<std::string> tls_name_override(const ConnectionSpec& spec);

// Empty or made only of Unicode white space.
bool is_blank(std::string_view text);

}  // namespace vesk::core
