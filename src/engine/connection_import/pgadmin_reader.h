#pragma once

#include <string_view>

#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// A pgAdmin 4 server export (JSON with a "Servers" object): every server a
// PostgreSQL candidate keyed by its member key. pgAdmin never exports
// passwords; password commands, SQL run on connecting and pass files are
// noted, never run or read.
ImportFileOutcome read_pgadmin_export(std::string_view bytes);

}  // namespace vesk::engine::connection_import
