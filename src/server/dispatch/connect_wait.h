#pragma once
// "connect" while another request's connect of the same connection is under
// way: wait, up to the session's connect wait limit, for that connect to
// settle, and answer from the state found then.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/sessions/connection_state.h"
#include "engine/state/engine_state.h"
#include "server/wire/connection_replies.h"

namespace vesk::server {

// Starts (or finds) the connect of `key` and gives the connection's state
// after it: Connecting when another attempt was already under way.
using ConnectStart = std::function<base::Async<core::Result<engine::ConnectionState>>(
    engine::EngineContext engine, std::string key, std::optional<std::string> trust)>;

// The engine's connect (`connect_connection`, in the foreground).
base::Async<core::Result<engine::ConnectionState>> connect_through_engine(engine::EngineContext engine,
                                                                          std::string key,
                                                                          std::optional<std::string> trust);

// Connects `key` and, when another attempt is under way, waits for the
// registry's changes until the connection is no longer connecting or
// `limit` has passed; gives the state read last (still Connecting after a
// wait that ran out). The connect's own error is the result.
base::Async<core::Result<engine::ConnectionState>> connect_and_wait(engine::EngineContext engine, std::string key,
                                                                    std::optional<std::string> trust,
                                                                    std::chrono::nanoseconds limit,
                                                                    ConnectStart connect = &connect_through_engine);

// How a connect ended, from the state it left: a state still connecting
// once the wait ran out belongs to another attempt.
ConnectOutcome connect_outcome_of(const engine::ConnectionState& state);

}  // namespace vesk::server
