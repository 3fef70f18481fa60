#pragma once
// The WebSocket link from the MCP process to the app's "/agent" route: one
// request at a time, its reply told apart from late replies, started
// notices and the app's own failures.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/async/async.h"
#include "base/json/value.h"
#include "server/mcp/agent_records.h"

namespace vesk::server {

// Set once a call has begun in the app or in this process; never cleared.
using StartedFlag = std::shared_ptr<std::atomic<bool>>;

struct RelaySocket;  // the WebSocket stream, kept out of the header

class RelayLink {
 public:
  RelayLink(std::unique_ptr<RelaySocket> socket, std::int32_t pid, std::uint16_t port);
  RelayLink(RelayLink&&) noexcept;
  RelayLink& operator=(RelayLink&&) noexcept;
  ~RelayLink();

  RelaySocket& socket() { return *socket_; }
  std::int32_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  // The last request id used; the first request gets 1.
  std::uint64_t next_id = 0;

 private:
  std::unique_ptr<RelaySocket> socket_;
  std::int32_t pid_ = 0;
  std::uint16_t port_ = 0;
};

// How one text frame bears on an exchange waiting for its request's reply.
namespace frame {
struct Skip {};
struct Started {};
struct Reply {
  base::json::Value value;
};
struct LinkFailed {};
}  // namespace frame
using FrameMeaning = std::variant<frame::Skip, frame::Started, frame::Reply, frame::LinkFailed>;

FrameMeaning classify_frame(std::string_view text, std::uint64_t request_id);

namespace outcome {
struct Replied {
  RelayReply reply;
};
struct Unreadable {};
struct LinkFailed {};
}  // namespace outcome
using RequestOutcome = std::variant<outcome::Replied, outcome::Unreadable, outcome::LinkFailed>;

enum class PingOutcome : std::uint8_t { Alive, TimedOut, Failed };

// Connects to ws://127.0.0.1:{port}/agent with the token as its query, the
// handshake alone (no Origin, no User-Agent), all within `limit`. None on
// any failure.
base::Async<std::optional<RelayLink>> open_relay_link(std::uint16_t port, std::string token, std::int32_t pid,
                                                      std::chrono::milliseconds limit);

// The frame of one request, as `send_agent_request` writes it.
std::string agent_request_text(std::uint64_t id, std::string_view method, const base::json::Value& params);

// One request and its reply. Has no limit of its own: callers bound it.
base::Async<RequestOutcome> send_agent_request(RelayLink& link, std::string method, base::json::Value params,
                                               StartedFlag started);

base::Async<PingOutcome> ping_app(RelayLink& link, std::chrono::milliseconds limit);

// A Close frame without status, awaited for at most 2 s, then the socket goes.
base::Async<void> close_link(RelayLink link);

}  // namespace vesk::server
