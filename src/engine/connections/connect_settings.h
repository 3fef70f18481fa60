#pragma once
// The settings the core opens a saved connection with.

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

}  // namespace vesk::engine
