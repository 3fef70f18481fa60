/*
 * Opens an SSH session to the server, either directly or through one proxy host. The settings are
 * resolved first; without a proxy a single login over TCP finishes the job. With one, the proxy is
 * logged in to first, a channel to the server is opened on it, and a relay task joins that channel
 * to a socket pair over which the server's own login then runs. The finished session holds the
 * server connection, the proxy connection and the relay together, because the server's traffic
 * passes through all three.
 */
#include "core/ssh/tunnel/connect_ssh.h"

#include <sys/socket.h>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/timeout.h"
#include "base/fs/unique_fd.h"
#include "base/runtime/run_blocking.h"
#include "core/ssh/ssh_names.h"
#include "core/ssh/ssh_target.h"
#include "core/ssh/tunnel/forward_copy.h"

namespace vesk::core {

namespace asio = boost::asio;

SshSession::SshSession(std::shared_ptr<SshConnection> server, std::shared_ptr<SshConnection> proxy,
                       base::AbortOnDrop<void> relay)
    : proxy_(std::move(proxy)), relay_(std::move(relay)), server_(std::move(server)) {}

// Losing either hop ends the session. The proxy is null for a direct session, while the server
// connection must be set.
bool SshSession::is_closed() const { return server_->is_closed() || (proxy_ && proxy_->is_closed()); }

namespace {

VeskError proxy_cannot_reach_error(const SshSettings& server) {
  return VeskError(ErrorKind::Unreachable,
                   "The SSH server could not reach " + server.host + ":" + std::to_string(server.port))
      .with_hint("Check the ProxyJump and HostName lines in ~/.ssh/config.");
}

SshSettings proxy_settings(const ProxyJumpHost& proxy) { return SshSettings{proxy.auth, proxy.host, proxy.user, proxy.port, {}}; }

}  // namespace

base::Async<Result<std::shared_ptr<SshSession>>> connect_ssh(SshConnectRequest request) {
  const auto executor = co_await asio::this_coro::executor;
  // Names are judged as written and again as the client configuration
  // resolved them, before any traffic.
  if (auto refused = ssh_name_refusal(request.settings)) co_return fail(std::move(*refused));
  auto resolve = [settings = request.settings, file = request.config_file] { return resolve_ssh_target(settings, file); };
  SshSettings server = co_await base::run_blocking(std::move(resolve));
  if (auto refused = ssh_name_refusal(server)) co_return fail(std::move(*refused));
  std::optional<ProxyJumpHost> proxy = std::move(server.proxy_jump);
  // Moving from an optional leaves it engaged, so the reset is what really empties it before these
  // settings are copied into the request.
  server.proxy_jump.reset();

  SshSessionRequest server_request;
  server_request.settings = server;
  // The caller's key and secret go to the server's login alone; the proxy request further down
  // gets neither.
  server_request.key = std::move(request.key);
  server_request.password = request.secret;
  server_request.approved_fingerprint = request.approved_fingerprint;
  server_request.config = request.config;
  server_request.limits = request.limits;

  if (!proxy) {
    auto session = co_await connect_ssh_session(std::move(server_request));
    if (!session) co_return fail(std::move(session.error()));
    co_return std::make_shared<SshSession>(SshConnection::start(std::move(*session), executor, request.limits.keepalive));
  }

  // The ProxyJump host logs in with its own key file, never a passphrase,
  // or with the agent.
  auto proxy_key = co_await load_ssh_key(proxy->auth, std::nullopt);
  if (!proxy_key) co_return fail(std::move(proxy_key.error()));
  SshSessionRequest proxy_request;
  proxy_request.settings = proxy_settings(*proxy);
  proxy_request.key = std::move(*proxy_key);
  proxy_request.approved_fingerprint = request.approved_fingerprint;
  proxy_request.config = request.config;
  proxy_request.limits = request.limits;
  auto proxy_session = co_await connect_ssh_session(std::move(proxy_request));
  if (!proxy_session) co_return fail(std::move(proxy_session.error()));
  auto proxy_connection = SshConnection::start(std::move(*proxy_session), executor, request.limits.keepalive);

  // The proxy is the one that connects to server.host, so the name has to make sense from there.
  // The loopback address and port 0 merely fill in the originator.
  auto channel = co_await base::with_timeout(request.channel_limit,
                                             proxy_connection->open_direct_tcpip(server.host, server.port, "127.0.0.1", 0));
  // The outer value is empty when the time limit ran out and the inner one when the channel could
  // not be opened; both are reported alike.
  if (!channel || !*channel) co_return fail(proxy_cannot_reach_error(server));

  // The SSH server's session runs over one end of a socket pair; a relay
  // task carries the other end through the channel.
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) co_return fail(proxy_cannot_reach_error(server));
  // Owned from here on, so each later early return closes this end.
  base::UniqueFd inner(ends[0]);
  boost::system::error_code error;
  asio::generic::stream_protocol::socket relay_end(executor);
  relay_end.assign(asio::generic::stream_protocol(AF_UNIX, 0), ends[1], error);
  // A failed assign does not take the descriptor over, so it has to be closed by hand.
  if (error) {
    ::close(ends[1]);
    co_return fail(proxy_cannot_reach_error(server));
  }
  // Must be running before the login below, whose handshake bytes reach the server only through
  // this relay. If that login fails, leaving the function drops the handle and aborts the task.
  base::AbortOnDrop<void> relay(base::spawn(executor, copy_both_ways(std::move(relay_end), std::move(**channel))));

  // A set stream makes the login skip its own TCP connection. The host and port in the settings
  // still name the server, so its key is looked up in known_hosts under them and not under the
  // proxy's.
  server_request.stream = std::move(inner);
  auto session = co_await connect_ssh_session(std::move(server_request));
  if (!session) co_return fail(std::move(session.error()));
  co_return std::make_shared<SshSession>(SshConnection::start(std::move(*session), executor, request.limits.keepalive),
                                         std::move(proxy_connection), std::move(relay));
}

}  // namespace vesk::core
