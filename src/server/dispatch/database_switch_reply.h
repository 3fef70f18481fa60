#pragma once
// The reply of a database switch, and of the database settings changes that
// reopen a connection: the connection-state record on success, the refusal
// that lists what would be lost, the failure of the new database with where
// the connection ended up, or the error.

#include <optional>
#include <string>
#include <string_view>

#include "engine/connections/database_switch.h"
#include "engine/state/engine_state.h"
#include "server/dispatch/method_result.h"

namespace vesk::server {

// Where the connection ended after the new database failed: the sentence
// added to the failure's hint.
std::string switch_failure_sentence(const engine::ConnectionState& after, const std::optional<std::string>& previous);

// `database` is the name as the owner typed it; `previous` the database the
// connection used before. Reads the store: blocking.
MethodResult database_switch_reply(const engine::EngineState& engine, std::string_view key,
                                   std::string_view database, const std::optional<std::string>& previous,
                                   const engine::DatabaseSwitchOutcome& outcome);

}  // namespace vesk::server
