#pragma once
// STAND-IN for the shell's wording of a database switch's outcome until the
// connection shell tasks land: the connection-state record on success, the
// refusal that lists what would be lost, the failure of the new database
// with where the connection ended up, or the error. The shell-task issue
// replaces it with its own reply.

#include <optional>
#include <string>
#include <string_view>

#include "engine/connections/database_switch.h"
#include "engine/state/engine_state.h"
#include "server/dispatch/method_result.h"

namespace vesk::server {

// `database` is the name as the owner typed it; `previous` the database the
// connection used before. Reads the store: blocking.
MethodResult database_switch_reply(const engine::EngineState& engine, std::string_view key,
                                   std::string_view database, const std::optional<std::string>& previous,
                                   const engine::DatabaseSwitchOutcome& outcome);

}  // namespace vesk::server
