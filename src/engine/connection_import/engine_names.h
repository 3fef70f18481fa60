#pragma once

#include <string>
#include <string_view>

namespace vesk::engine::connection_import {

// The display name of an engine the system does not open, from the tool's
// own word for it (driver name, connection type, JDBC sub-protocol), as the
// tool wrote it. Never empty: a word with nothing readable in it gives
// "another database".
std::string unsupported_engine_name(std::string_view word);

}  // namespace vesk::engine::connection_import
