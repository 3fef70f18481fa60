#pragma once
// The one way to talk to the tunnel service: one connection per request,
// one request and one reply, within 5 seconds; the service is started in the
// background when asked to and none answers. The command line and the app
// run the same steps and differ only in how a failure travels.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "server/tunnel/control_protocol.h"
#include "server/tunnel/tunnel_catalog.h"
#include "server/wire/error_dto.h"

namespace vesk::server {

inline constexpr std::string_view kServiceNeedsSetup = "Open VESK once before using its tunnel service.";
inline constexpr std::string_view kServiceDidNotStart = "The tunnel service did not start.";
inline constexpr std::string_view kServiceDidNotRespond = "The tunnel service did not respond.";
inline constexpr std::string_view kServiceReplyTooLarge = "The tunnel service reply is too large.";

struct TunnelServiceAsk {
  std::filesystem::path data_folder;
  std::string action;
  std::optional<std::string> key;
  bool start_if_absent = false;
};

// A failure is its text. With no service and `start_if_absent` false the
// answer is a reply that says "not running", not a failure. `program` is the
// executable started as the service; the running one when none.
base::Async<std::expected<ServiceReply, std::string>> ask_tunnel_service(
    TunnelServiceAsk ask, std::optional<std::filesystem::path> program = std::nullopt);

// For the command line: the failure's text.
base::Async<std::expected<ServiceReply, std::string>> tunnel_service_request(std::filesystem::path data_folder,
                                                                             std::string action,
                                                                             std::optional<std::string> key,
                                                                             bool start_if_absent);

// For the app: the failure as an error of kind Other.
base::Async<core::Result<ServiceReply>> tunnel_service_call(std::filesystem::path data_folder, std::string action,
                                                            std::optional<std::string> key, bool start_if_absent);

// The path of the running executable, or the system's text.
std::expected<std::filesystem::path, std::string> running_executable();

// The refusals of an action the app asks for before anything is sent
// (request errors, texts without a full stop): an unknown action, a
// tunnel's action without a key, a key that names no saved tunnel.
std::optional<ErrorDto> check_tunnel_control(std::string_view action, const std::optional<std::string>& key,
                                             const std::vector<SavedTunnel>& tunnels);

}  // namespace vesk::server
