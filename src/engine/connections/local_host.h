#pragma once

#include <string>
#include <string_view>

namespace vesk::engine {

// The host as the rules below compare it: trimmed, "[" and "]" taken off
// both ends, ASCII lower case.
std::string bare_host(std::string_view host);

// This machine: empty, "::1", "localhost", "127.0.0.1" or a name ending in
// ".local", after trimming and taking off brackets, ASCII case ignored.
bool is_local_host(std::string_view host);

// The same without the ".local" names: only the loopback spellings.
bool is_loopback_host(std::string_view host);

}  // namespace vesk::engine
