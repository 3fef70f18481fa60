#pragma once
// The app's side of "/agent": one session per connection of an MCP
// process. Pings and refusals are answered at once by the session loop;
// each tool call runs in a task of its own, whose reply (and started
// notice) reaches the socket through a queue of 64 places that only the
// loop writes out. The calls running at once are bounded; past the bound
// the loop stops reading until one ends.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/async/async.h"
#include "engine/agents/agent_tool.h"
#include "engine/state/engine_state.h"
#include "server/http/web_socket.h"
#include "server/mcp/agent_records.h"

namespace vesk::server {

// Replies and started notices waiting for the socket; past this, a call's
// reply waits for room and a started notice is dropped.
inline constexpr std::size_t agent_reply_queue_capacity = 64;

// What one connection's calls may hold while they run (waiting for the
// owner included): so many calls, so many bytes of their messages. While
// either is reached the session reads no further message, so a client that
// sends faster than its calls end waits in its own socket, not in the app's
// memory.
inline constexpr std::size_t agent_calls_in_flight = 32;
inline constexpr std::size_t agent_call_bytes_in_flight = std::size_t{32} << 20;

// What the session runs the calls with; the app's is the agent tools on its
// engine state.
class AgentToolHost {
 public:
  virtual ~AgentToolHost() = default;
  // `started` may be called once, from any thread, when a write has begun.
  virtual base::Async<AgentCallResult> run(AgentSessionDto session, engine::AgentTool tool,
                                           std::function<void()> started) = 0;
  virtual base::Async<void> end_session(std::string session_id) = 0;
};

struct AgentMessage {
  enum class Kind { Text, Binary, End };  // End: a Close, the end of the stream or a read error
  Kind kind = Kind::End;
  std::string text;
};

// The socket as the session uses it. Only the session loop calls it.
class AgentSocket {
 public:
  virtual ~AgentSocket() = default;
  // Starts reading the next message; `done` gets it, from any thread.
  virtual void read_next(std::function<void(AgentMessage)> done) = 0;
  // Sends one text frame; false when the send failed.
  virtual base::Async<bool> send_text(std::string text) = 0;
  // Makes a read in flight end (as End).
  virtual void shut() = 0;
};

// Runs the session to its end: the calls still running are cancelled and
// awaited, then every agent session id the connection named is ended.
base::Async<void> agent_socket_session(AgentSocket& socket, std::shared_ptr<AgentToolHost> host);

// The route's session on an accepted socket, with the agent tools on `engine`.
base::Async<void> run_agent_session(WebSocket socket, engine::EngineContext engine);

}  // namespace vesk::server
