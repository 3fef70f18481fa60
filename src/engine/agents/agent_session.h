#pragma once
// Who makes an agent tool call and what every call ends with.

#include <functional>
#include <string>

namespace vesk::engine {

// The id is chosen by the MCP side and is not bound to the socket that
// carries it. `app_closed` is set when the MCP process runs the call itself
// on the data folder because the app is not running.
struct AgentSession {
  std::string id;
  std::string client;
  bool app_closed = false;
};

// `is_error` marks failures and refusals; a tool call never fails otherwise.
struct AgentToolReply {
  std::string text;
  bool is_error = false;
  friend bool operator==(const AgentToolReply&, const AgentToolReply&) = default;
};

// Told once, when a write-like run of the call has started.
using WriteStartedNotice = std::function<void()>;

}  // namespace vesk::engine
