#pragma once  // Notes on this area: docs/core/admin.md

#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// Runs one administration statement, which takes no parameters, and gives
// its rows of texts.
base::Async<Result<std::vector<RawRow>>> query_admin_rows(Engine& engine, std::string_view statement);

}  // namespace vesk::core
