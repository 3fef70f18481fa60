#pragma once
// The tunnel service's control protocol: one request and one reply per
// connection on a Unix stream socket in the data folder, each a compact JSON
// document. The request reader is strict, the reply reader lenient, so an
// older client keeps reading a newer service.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"
#include "server/tunnel/tunnel_status.h"

namespace vesk::server {

// Relative to the data folder.
inline constexpr std::string_view kTunnelServiceFolder = "tunnel-service";
inline constexpr std::string_view kControlSocketPath = "tunnel-service/control.sock";

// Both ends refuse a document longer than this; they read one byte more to
// know.
inline constexpr std::size_t kMaxControlDocument = 1024 * 1024;
// How many connections the service serves at once; more wait in the
// socket's backlog.
inline constexpr std::size_t kMaxControlConnections = 32;
// How long the service waits for a whole request.
inline constexpr std::chrono::seconds kControlReadLimit{2};
// How long a client waits for a whole reply, from connecting.
inline constexpr std::chrono::seconds kControlReplyLimit{5};

// The service's own texts, whole sentences.
inline constexpr std::string_view kUnknownAction = "Unknown tunnel service action.";
inline constexpr std::string_view kActionNeedsId = "The action needs a tunnel ID.";
inline constexpr std::string_view kTunnelGoneWhileActing = "No tunnel with that ID or name.";
inline constexpr std::string_view kEmptyRequest = "The request is empty.";
inline constexpr std::string_view kRequestTooLarge = "The request is over the 1 MiB limit.";

struct Control {
  std::string action;
  std::optional<std::string> id;  // a tunnel's id or name; none when the action takes none

  friend bool operator==(const Control&, const Control&) = default;
};

struct ServiceReply {
  bool running = true;
  std::vector<TunnelStatus> items;
  std::optional<std::string> error;

  friend bool operator==(const ServiceReply&, const ServiceReply&) = default;
};

// "action" first, "id" always written (null when absent).
std::string encode_control(const Control& control);

// An object with a string "action" and an optional "id" (string or null), in
// any order; any other key, a repeated key or trailing text is refused with
// the reader's message, which names the fault.
core::Result<Control> read_control(std::string_view text);

// "running", "items", "error", in that order; each item's keys in order.
std::string encode_service_reply(const ServiceReply& reply);

// "running" and "items" required, "error" may be absent; in an item "id",
// "state" and "needsSignIn" required, "error" and "note" may be absent,
// "canUseOutside" absent reads false. Unknown keys are skipped.
core::Result<ServiceReply> read_service_reply(std::string_view text);

}  // namespace vesk::server
