#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/engine/open_connections.h"
#include "core/run/run_event.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// A script to run on an open connection (not on an SQL session).
struct ScriptRunRequest {
  std::string connection_key;
  std::vector<ScriptStatement> statements;
  std::uint8_t transaction_commands = 0;  // as the engine's `run_script` takes them
  std::uint8_t access = 0;
  bool atomic = false;  // run the statements as one transaction
  base::CancelHandle cancel;
  base::UnboundedSender<RunEvent> events;
  ScriptRunFor run_for{};
};

// Runs the request on its connection's engine. An atomic request is checked
// first (writable, no transaction commands, one statement per text, and on
// MySQL only reads and data changes on InnoDB tables), then wrapped in BEGIN
// and COMMIT; its caller sees only its own statements plus a `Wrapper` event
// for each wrapping statement that ran or failed. A network or TLS failure
// reads "Connection lost".
base::Async<Result<RunSummary>> run_script_request(const OpenConnections& connections, ScriptRunRequest request);

// Passes one event of an atomic run of `count` owner statements on to the
// caller; false when the caller's receiver is gone.
bool relay_atomic_event(std::size_t count, const base::UnboundedSender<RunEvent>& events, RunEvent event);

}  // namespace vesk::core
