#pragma once
// The owner's answer to an SSH host key a connection failed on: accept it
// (forgetting the old key first when it changed) and connect again, so the
// core records exactly the accepted key.

#include <string>

#include "base/async/async.h"
#include "core/bridge/core_config.h"
#include "core/error/vesk_error.h"
#include "engine/sessions/connection_state.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// `after_forget` accepts a changed key, an unknown one otherwise; the
// fingerprint must be the pending one exactly. The outcome is the connect's.
base::Async<core::Result<ConnectionState>> trust_host_key(EngineContext engine, core::CoreConfig known_hosts,
                                                          std::string connection_id, std::string fingerprint,
                                                          bool after_forget);

}  // namespace vesk::engine
