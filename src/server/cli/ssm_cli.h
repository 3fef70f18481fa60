#pragma once
// `vesk ssm`: the saved connections that reach their database through AWS
// SSM, the owner's open AWS sessions, and forwards held from a terminal.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"

namespace vesk::server {

// Both tables of "ls" on standard output, for the SSM connections among
// `connections`; no AWS call when there are none.
base::Async<void> list_ssm_connections(std::vector<engine::SavedConnection> connections,
                                       engine::EngineContext engine);

// Ends the AWS sessions on the connection's instance: those this app
// started, or with `all` every one of the caller's; one line per session.
base::Async<core::Result<void>> end_aws_sessions(engine::EngineContext engine, engine::SavedConnection connection,
                                                 bool all);

// Opens a forward for the connection and holds it until SIGINT or SIGTERM
// (exit 0) or its own end (exit 1).
base::Async<int> run_ssm_forward(engine::SavedConnection connection, std::optional<std::uint16_t> local_port);

}  // namespace vesk::server
