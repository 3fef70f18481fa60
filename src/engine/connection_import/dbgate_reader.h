#pragma once

#include <string_view>

#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// A DbGate connections export: a ZIP archive holding "connections.jsonl",
// one connection object a line. The archive is checked by the safe-archive
// rules before anything is read, and the connections file is read to 8 MiB
// at most, whatever the archive declares. Passwords DbGate exports
// encrypted (with a key inside the archive) are never decrypted.
ImportFileOutcome read_dbgate_archive(std::string_view bytes);

}  // namespace vesk::engine::connection_import
