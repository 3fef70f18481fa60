#pragma once

#include <string_view>

#include "engine/connection_import/import_reading.h"

namespace vesk::engine::connection_import {

// MySQL Workbench's "connections.xml": every "db.mgmt.Connection" object
// below the `data` root. Workbench's password vault is never read; a
// password standing in the connection's parameters is carried over.
ImportFileOutcome read_workbench_connections(std::string_view bytes);

}  // namespace vesk::engine::connection_import
