#pragma once
// The one shared state of an MCP process. Tool calls hold its lock for the
// whole of a forwarded call, one at a time in the order they asked; the end
// of the role takes the same lock.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "base/async/async_mutex.h"
#include "engine/state/engine_state.h"
#include "server/mcp/relay_link.h"

namespace vesk::server {

// The time limits of the relay; tests shrink them.
struct RelayTimes {
  std::chrono::milliseconds probe_timeout{5000};   // one ping, one WebSocket connect
  std::chrono::milliseconds ready_timeout{15000};  // looking for an answering app
  std::chrono::milliseconds reply_timeout{600000};  // one relayed call
  std::chrono::milliseconds retry_pause{250};       // between connect attempts and readiness polls
  std::chrono::milliseconds progress_interval{10000};  // between progress notices of a waiting call
};

// Read and changed only while `RelayState::lock` is held.
struct RelayFields {
  std::optional<RelayLink> link;
  std::filesystem::path data_dir;
  std::string session_id;
  std::string client_name = "MCP client";
  RelayTimes times;
  std::optional<engine::EngineContext> local;  // the engine of local runs while the app is closed
  bool renew_session = false;                   // a new session id at the next local entry
};

struct RelayState {
  base::AsyncMutex lock;
  RelayFields fields;
};

// The relay's part of the end of the role: waits for a call that still
// holds the lock, closes the link to the app and ends the local agent
// session. Only the agent session: the local engine's connections go with
// the process.
base::Async<void> end_relay(std::shared_ptr<RelayState> state);

std::shared_ptr<RelayState> make_relay_state(std::filesystem::path data_dir, std::string session_id,
                                             RelayTimes times = {});

}  // namespace vesk::server
