#pragma once

#include <string_view>

#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// TablePlus's "Connections.plist". Passwords stay in the Keychain and are
// never read; the TLS mode number means different modes per engine.
ImportFileOutcome read_tableplus_connections(std::string_view bytes);

}  // namespace vesk::engine::connection_import
