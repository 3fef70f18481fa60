#pragma once
// The settings a pasted database URL gives a connection, as the connection
// form and the command line's add take them over.

#include "core/engine/connection_settings.h"
#include "engine/connections/saved_connection.h"

namespace vesk::engine {

// The URL's settings (no id, name or secret), with a leading "~" of every
// file path (the SQLite file, the SSH key, the TLS CA, client certificate
// and client key) expanded to the home folder.
SavedConnection connection_from_url_spec(const core::ConnectionSpec& spec);

}  // namespace vesk::engine
