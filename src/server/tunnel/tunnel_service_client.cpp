#include "server/tunnel/tunnel_service_client.h"

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <system_error>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/async/sleep.h"
#include "base/async/timeout.h"
#include "base/process/detached_start.h"

namespace vesk::server {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Socket = asio::local::stream_protocol::socket;

namespace {

constexpr std::chrono::milliseconds kStartPoll{30};
constexpr std::chrono::seconds kStartLimit{5};

base::Async<std::optional<Socket>> try_connect(const fs::path& socket_path) {
  const auto executor = co_await asio::this_coro::executor;
  Socket socket(executor);
  // A path too long for a socket address can have no service behind it.
  asio::local::stream_protocol::endpoint endpoint;
  try {
    endpoint = asio::local::stream_protocol::endpoint(socket_path.string());
  } catch (const boost::system::system_error&) {
    co_return std::nullopt;
  }
  const auto [error] = co_await socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
  if (error) co_return std::nullopt;
  co_return std::optional<Socket>(std::move(socket));
}

// Writes the request, closes the sending side and reads the reply to its
// end, one byte past the limit at most.
base::Async<std::expected<std::string, std::string>> exchange(Socket& socket, std::string request) {
  const auto [write_error, written] =
      co_await asio::async_write(socket, asio::buffer(request), asio::as_tuple(asio::use_awaitable));
  if (write_error) co_return std::unexpected(write_error.message());
  boost::system::error_code shut_error;
  socket.shutdown(asio::socket_base::shutdown_send, shut_error);
  if (shut_error) co_return std::unexpected(shut_error.message());
  std::string reply;
  std::array<char, 16384> chunk{};
  while (reply.size() <= kMaxControlDocument) {
    const std::size_t room = std::min(chunk.size(), kMaxControlDocument + 1 - reply.size());
    const auto [read_error, got] =
        co_await socket.async_read_some(asio::buffer(chunk.data(), room), asio::as_tuple(asio::use_awaitable));
    reply.append(chunk.data(), got);
    if (read_error == asio::error::eof) break;
    if (read_error) co_return std::unexpected(read_error.message());
  }
  co_return reply;
}

base::Async<std::expected<Socket, std::string>> start_and_connect(const TunnelServiceAsk& ask,
                                                                  const std::optional<fs::path>& program,
                                                                  const fs::path& socket_path) {
  fs::path executable;
  if (program) {
    executable = *program;
  } else {
    auto running = running_executable();
    if (!running) co_return std::unexpected(std::move(running.error()));
    executable = std::move(*running);
  }
  base::ChildCommand command;
  command.program = executable.string();
  command.args = {"tunnel", "daemon", "--data-dir", ask.data_folder.string()};
  command.out = base::ChildStream::Null;
  command.err = base::ChildStream::Null;
  command.new_process_group = true;
  if (auto started = base::start_detached(command); !started) co_return std::unexpected(started.error().message());

  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  for (;;) {
    auto connected = co_await try_connect(socket_path);
    if (connected) co_return std::move(*connected);
    if (std::chrono::steady_clock::now() >= deadline) co_return std::unexpected(std::string(kServiceDidNotStart));
    co_await base::sleep_for(kStartPoll);
  }
}

}  // namespace

std::expected<fs::path, std::string> running_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

base::Async<std::expected<ServiceReply, std::string>> ask_tunnel_service(TunnelServiceAsk ask,
                                                                         std::optional<fs::path> program) {
  std::error_code status_error;
  if (!fs::exists(ask.data_folder / "vesk.db", status_error)) co_return std::unexpected(std::string(kServiceNeedsSetup));
  const fs::path socket_path = ask.data_folder / kControlSocketPath;

  auto connected = co_await try_connect(socket_path);
  std::optional<Socket> socket = std::move(connected);
  if (!socket) {
    if (!ask.start_if_absent) co_return ServiceReply{false, {}, std::nullopt};
    auto started = co_await start_and_connect(ask, program, socket_path);
    if (!started) co_return std::unexpected(std::move(started.error()));
    socket.emplace(std::move(*started));
  }

  std::string request = encode_control(Control{ask.action, ask.key});
  auto answered = co_await base::with_timeout(kControlReplyLimit, exchange(*socket, std::move(request)));
  if (!answered) co_return std::unexpected(std::string(kServiceDidNotRespond));
  if (!*answered) co_return std::unexpected(std::move(answered->error()));
  const std::string& bytes = **answered;
  if (bytes.size() > kMaxControlDocument) co_return std::unexpected(std::string(kServiceReplyTooLarge));
  auto reply = read_service_reply(bytes);
  if (!reply) co_return std::unexpected(std::move(reply.error().message));
  co_return std::move(*reply);
}

base::Async<std::expected<ServiceReply, std::string>> tunnel_service_request(fs::path data_folder, std::string action,
                                                                             std::optional<std::string> key,
                                                                             bool start_if_absent) {
  TunnelServiceAsk ask{std::move(data_folder), std::move(action), std::move(key), start_if_absent};
  co_return co_await ask_tunnel_service(std::move(ask));
}

base::Async<core::Result<ServiceReply>> tunnel_service_call(fs::path data_folder, std::string action,
                                                            std::optional<std::string> key, bool start_if_absent) {
  TunnelServiceAsk ask{std::move(data_folder), std::move(action), std::move(key), start_if_absent};
  auto reply = co_await ask_tunnel_service(std::move(ask));
  if (!reply) co_return core::fail(core::VeskError::other(std::move(reply.error())));
  co_return std::move(*reply);
}

std::optional<ErrorDto> check_tunnel_control(std::string_view action, const std::optional<std::string>& key,
                                             const std::vector<SavedTunnel>& tunnels) {
  const bool for_a_tunnel =
      action == "connect" || action == "restart" || action == "disconnect" || action == "use-outside";
  if (!for_a_tunnel && action != "stop" && action != "start") return ErrorDto::bad_request("Unknown tunnel action");
  if (for_a_tunnel && !key) return ErrorDto::bad_request("The action needs a tunnel ID");
  if (key && find_saved_tunnel(tunnels, *key) == nullptr) {
    return ErrorDto::bad_request("No tunnel with that name or ID");
  }
  return std::nullopt;
}

}  // namespace vesk::server
