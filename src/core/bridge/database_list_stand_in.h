#pragma once
// STAND-IN for the database list of server administration until it lands:
// the listing answers that it is not available. The administration work
// replaces this file.

#include <vector>

#include "base/async/async.h"
#include "core/admin/database_entry.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

base::Async<Result<std::vector<DatabaseEntry>>> database_list(EngineHandle engine);

}  // namespace vesk::core
