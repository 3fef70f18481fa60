#pragma once
// What one client may hold of the UI server: how long a connection may sit
// without finishing a request or taking its answer, how long a socket may
// stay silent, and how many connections may be open at once.

#include <chrono>
#include <cstddef>

namespace vesk::server {

struct HttpLimits {
  // From the end of one answer (or from the accept) to the end of the next
  // request, and for each piece of an answer to be taken by the client: an
  // idle keep-alive connection, a request that never finishes its headers
  // and a client that stops reading all end here.
  std::chrono::milliseconds request_time = std::chrono::seconds(30);
  // A socket that has sent nothing for half of this is pinged; one that
  // still sends nothing, not even the pong, is cut at the full time. A
  // client that answers pings keeps its socket however long it waits.
  std::chrono::milliseconds socket_silence = std::chrono::seconds(300);
  // Open connections, sockets included. Kept below the descriptor limit so
  // that the server itself (state files, database connections, shutdown)
  // never runs out; a connection over the cap is answered 503 and closed.
  std::size_t max_connections = 768;
  // One request's header, and its body. What a connection holds of one
  // request, framing included (chunk lines, extensions, trailers), stays
  // within their sum; a request that needs more closes the connection.
  std::size_t header_bytes = 8 * 1024;
  std::size_t body_bytes = 1024 * 1024;
};

// The limits of this process: the connection cap from its descriptor limit;
// with VESK_E2E=1, the times from VESK_HTTP_REQUEST_TIME_MS and
// VESK_SOCKET_SILENCE_MS when they hold a positive number of milliseconds.
HttpLimits http_limits_for_process();

// The cap for a descriptor limit: a quarter (at least 64, at most 256) is
// kept for everything that is not a connection; half of a limit under 128.
std::size_t connection_cap(std::size_t descriptor_limit);

}  // namespace vesk::server
