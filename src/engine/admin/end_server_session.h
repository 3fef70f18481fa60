#pragma once
// Ending a server session, or cancelling only its running statement, from
// the server tools: never one of this application's own sessions, never a
// session other than the one the owner saw in the list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct KillProcessParams {
  std::uint64_t conn = 0;
  std::string id;
  bool query_only = false;
  std::optional<std::string> expected_user;  // the user the list showed
};

struct KillProcessResult {
  std::string id;  // plain decimal
  bool query_only = false;
  bool done = false;  // the server ended the session or cancelled its query
  std::string note;

  friend bool operator==(const KillProcessResult&, const KillProcessResult&) = default;
};

// The id trimmed of white space, when it is one or more ASCII digits that
// fit in 64 bits.
std::optional<std::uint64_t> parse_session_id(std::string_view text);

// The server no longer knows the thread: "unknown thread id" in any letter
// case in the message, the detail or the server's own words.
bool is_unknown_thread_error(const core::VeskError& error);

// Checks the connection, the id and the engine before anything runs, then
// lists the sessions as a "kill" job and checks the id against the list
// before the end request goes out.
base::Async<core::Result<KillProcessResult>> end_server_session(EngineContext engine, KillProcessParams params);

}  // namespace vesk::engine
