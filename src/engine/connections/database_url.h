#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/connection_settings.h"

namespace vesk::engine {

// What a pasted database URL says. The settings are never read only and have no
// time zone and no SSM settings: a URL carries none of them. SSH logs in
// with the key file of "ssh_key", else the agent.
struct ParsedDatabaseUrl {
  core::ConnectionSpec spec;
  std::optional<std::string> password;  // absent when the user part has no ":"

  friend bool operator==(const ParsedDatabaseUrl&, const ParsedDatabaseUrl&) = default;
};

// Reads postgres(ql)://, mysql:// or mariadb://, sqlite(3):// and file://
// URLs. A failure is one plain sentence for the owner; the caller wraps it.
std::expected<ParsedDatabaseUrl, std::string> parse_database_url(std::string_view text);

struct HostPort {
  std::string host;
  std::optional<std::uint16_t> port;

  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// "[v6]" or "[v6]:port" (the bracketed host taken as written), else the text
// before the last ":" percent-decoded as the host and the port after it.
// Nothing for a bad port or a bracket that is not closed or is followed by
// anything but ":".
std::optional<HostPort> parse_host_port(std::string_view text);

// Whether the URL's query names an SSL mode ("sslmode", "ssl-mode",
// "ssl_mode", any case) at all, whatever its value.
bool url_states_ssl_mode(std::string_view url);

}  // namespace vesk::engine
