#pragma once

#include <string>

#include "engine/connections/saved_connection.h"

namespace vesk::engine {

// The URL of a saved connection: every setting a URL can carry (engine,
// user, host, port, database, TLS mode and files, SSH tunnel), in the form
// `parse_database_url` reads back. Never a password or passphrase, nor the
// environment, label, group, read-only flag, time zone or SSM settings.
std::string connection_url(const SavedConnection& connection);

}  // namespace vesk::engine
