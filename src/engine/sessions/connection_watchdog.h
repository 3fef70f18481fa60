#pragma once
// The UI server's connection watchdog: it checks every open connection
// now and then, marks those found broken lost, and reopens lost ones in
// the background, but only while nothing the owner does depends on them: a
// silent reconnect must never hide a transaction or staged edits that the
// lost connection took with it.

#include <chrono>

#include "base/async/async.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Runs a pass every `period` until its engine handle is the only one left.
base::Async<void> run_connection_watchdog(EngineContext engine, std::chrono::steady_clock::duration period);

// One pass: every Open connection's catalog is listed (all requests sent
// before any answer is awaited); an answer of kind Unreachable, Tls or Lost
// marks it lost. Then each connection that was Lost or became so is
// reopened, in order, unless one of its tabs holds a transaction or one of
// its tables has unsaved work.
base::Async<void> connection_watchdog_pass(EngineContext engine);

}  // namespace vesk::engine
