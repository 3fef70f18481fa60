#pragma once

#include <optional>
#include <string_view>

#include "core/error/vesk_error.h"
#include "core/ssh/ssh_settings.h"

namespace vesk::core {

// Whether a host or user name holds a control character (C0, DEL, C1) or
// any Unicode white space. The name lookup stops at a NUL and a known_hosts
// line ends at a line feed, so such a name could reach one server while
// writing trust for others; it is refused before any traffic.
bool has_unsafe_ssh_name_character(std::string_view text);

// The refusal for SSH settings whose host, user or ProxyJump host (and its
// user) holds such a character. Names are judged exactly as given: callers
// that trim the host before use pass it trimmed.
std::optional<VeskError> ssh_name_refusal(const SshSettings& settings);

// The same refusal for the two texts an owner types.
std::optional<VeskError> ssh_name_refusal(std::string_view host, std::string_view user);

}  // namespace vesk::core
