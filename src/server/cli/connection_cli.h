#pragma once
// `vesk connection add|list|remove` on the app's own saved connections.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"

namespace vesk::server {

// The saved connections on standard output, ordered by position (equal
// positions keep the store's order): one line each, or one JSON array.
// Gives the failure's text, or none.
base::Async<std::optional<std::string>> print_connection_list(engine::EngineContext engine, bool json);

// The connection "remove" means: the first whose id is `wanted` byte for
// byte, else the first whose name equals it ignoring ASCII case.
const engine::SavedConnection* find_connection_to_remove(const std::vector<engine::SavedConnection>& connections,
                                                         std::string_view wanted);

}  // namespace vesk::server
