#pragma once
// The largest message the app's "/agent" socket reads. The MCP role reads
// its client's lines to the same size, since a larger call could never be
// relayed.

#include <cstddef>

namespace vesk::server {

inline constexpr std::size_t agent_socket_max_message = 4 * 1024 * 1024;

}  // namespace vesk::server
