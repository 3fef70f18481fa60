#pragma once
// The settings the core opens a saved connection with.

#include <optional>
#include <string_view>

#include "core/engine/connection_settings.h"
#include "engine/connections/saved_connection.h"

namespace vesk::engine {

// With "Require SSL" on, a connection left at prefer asks for require,
// unless it is SQLite, labelled local, or reaches this machine by a loopback
// name ("localhost", "127.0.0.1", "::1"; an empty host is not local). No
// other mode changes.
SavedConnection apply_require_ssl(const SavedConnection& connection, bool require_ssl);

// The core's settings for a saved connection, "Require SSL" applied. Hosts
// and the SSM settings are trimmed, so a tunnel route and the TLS server
// name see the same host.
core::ConnectionSpec connect_spec_for(bool require_ssl, const SavedConnection& connection);

// The first stored setting of `connection` that holds a NUL character, by
// the name the owner knows it by (`core::connection_nul_setting`), its
// name, label and group included; none when no text does. No save stores
// one, whatever its source, and a row stored before is refused where it is
// used.
std::optional<std::string_view> saved_connection_nul_setting(const SavedConnection& connection);

}  // namespace vesk::engine
