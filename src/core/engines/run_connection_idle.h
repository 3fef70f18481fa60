#pragma once

#include "core/engine/run_connection.h"

namespace vesk::core {

// The server ended the connection while the session sat idle (the socket saw
// the end of the stream or a reset), asked without a round trip: a statement
// sent now would not reach it. False where the engine cannot tell (SQLite
// holds no socket).
bool run_connection_closed_while_idle(RunConnection& connection);

}  // namespace vesk::core
