#pragma once
// Ending a server session, or cancelling only the statement it runs.

#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The session id with white space around it trimmed, when what is left is
// one or more ASCII digits (no sign, no inner space); otherwise kind Other
// "That is not a session id". Only such digits ever reach SQL text.
Result<std::string> checked_session_id(std::string_view text);

// The statement that ends (`cancel` clear) or cancels (`cancel` set) the
// session with the checked id: PostgreSQL's takes the id as its parameter
// $1, MySQL's holds the digits ("KILL QUERY 42", "KILL 42").
std::string end_server_session_sql(EngineKind kind, std::string_view checked_id, bool cancel);

// Checks in this order, and changes nothing on the server before all pass:
// a read-only connection is refused, then an id that is not digits, then
// SQLite ("Ending a session is not available for SQLite"). The answer is
// whether the server signalled the session: PostgreSQL's function result
// (false for a process that is not there), true once a MySQL KILL succeeded.
base::Async<Result<bool>> end_server_session(Engine& engine, std::string session_id, bool cancel);

}  // namespace vesk::core
