#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::engine {

// A TCP port as the owner types it: one optional leading "+", then only the
// digits 0 to 9, a value from 1 to 65535. Anything else (empty, a lone sign,
// "-1", blanks, overflow) is no port.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

}  // namespace vesk::engine
