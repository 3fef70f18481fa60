#include "core/ssh/tunnel/ssh_tunnel.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/timeout.h"
#include "base/runtime/run_blocking.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_key_file.h"
#include "core/ssh/ssh_target.h"
#include "core/ssh/tunnel/connect_ssh.h"
#include "core/ssh/tunnel/forwarding_loop.h"

namespace vesk::core {

namespace asio = boost::asio;

namespace {

VeskError probe_error(const SshTunnelRequest& request, std::string detail) {
  return VeskError(ErrorKind::Unreachable, "The SSH server could not reach " + request.database_host + ":" +
                                               std::to_string(request.database_port))
      .with_hint("Check the database host name as the jump host sees it.")
      .with_detail(std::move(detail));
}

}  // namespace

SshConnectRequest tunnel_connect_request(const SshContext& context, const SshTunnelRequest& request,
                                         std::optional<SshPrivateKey> key) {
  SshConnectRequest connect;
  connect.settings = request.settings;
  connect.key = std::move(key);
  connect.secret = request.secret;
  connect.approved_fingerprint = request.approved_fingerprint;
  connect.config_file = ssh_config_path(context.config);
  connect.config = context.config;
  connect.limits = context.limits.session;
  connect.channel_limit = context.limits.channel;
  return connect;
}

SshTunnel::SshTunnel(SshSessionKey key, std::shared_ptr<SshSessionRegistry> registry,
                     std::shared_ptr<SshSessionSlot> slot)
    : key_(std::move(key)), registry_(std::move(registry)), slot_(std::move(slot)) {}

SshTunnel::~SshTunnel() {
  if (!slot_) return;
  // Stopping the task closes the listener and every forwarded connection.
  forwarding_.abort();
  std::shared_ptr<SshSession> held;
  {
    std::lock_guard lock(slot_->mutex);
    slot_->tunnel_closed = true;
    held = std::move(slot_->session);
    if (held) registry_->release(key_, held);
  }
}

std::shared_ptr<SshSession> SshTunnel::session() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->session;
}

base::Async<Result<SshTunnel>> open_ssh_tunnel(SshContext context, SshTunnelRequest request) {
  const auto executor = co_await asio::this_coro::executor;
  const auto config_file = ssh_config_path(context.config);
  auto resolve = [settings = request.settings, config_file] { return resolve_ssh_target(settings, config_file); };
  const SshSettings resolved = co_await base::run_blocking(std::move(resolve));
  auto key = co_await load_ssh_key(resolved.auth, request.secret);
  if (!key) co_return fail(std::move(key.error()));

  auto open_guard = co_await context.open_lock->lock();
  SshSessionKey session_key = ssh_session_key(resolved, request.secret);
  std::shared_ptr<SshSession> session = context.registry->find_open(session_key);
  if (!session) {
    SshConnectRequest connect = tunnel_connect_request(context, request, std::move(*key));
    auto connected = co_await connect_ssh(std::move(connect));
    if (!connected) co_return fail(std::move(connected.error()));
    session = std::move(*connected);
  }
  key->reset();

  context.registry->hold(session_key, session);
  auto slot = std::make_shared<SshSessionSlot>();
  slot->session = session;
  // From here a failure drops the tunnel, which takes the count back.
  SshTunnel tunnel(session_key, context.registry, slot);

  auto probe = co_await base::with_timeout(
      context.limits.channel,
      session->server().open_direct_tcpip(request.database_host, request.database_port, "127.0.0.1", 0));
  if (!probe) co_return fail(probe_error(request, "SSH forwarding request timed out"));
  if (!*probe) co_return fail(probe_error(request, std::move(probe->error())));
  {
    // The check carries no data: its channel closes here.
    SshChannel checked = std::move(probe->value());
  }

  boost::system::error_code error;
  asio::ip::tcp::acceptor listener(executor);
  const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  listener.open(loopback.protocol(), error);
  if (!error) listener.bind(loopback, error);
  if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
  asio::ip::tcp::endpoint bound;
  if (!error) bound = listener.local_endpoint(error);
  if (error) co_return fail(VeskError::other("Could not open the SSH tunnel"));

  tunnel.local_port_ = bound.port();
  ForwardingSetup setup{std::move(listener), slot, session_key, context, std::move(request)};
  tunnel.forwarding_ = base::AbortOnDrop<void>(base::spawn(executor, run_forwarding_loop(std::move(setup))));
  co_return std::move(tunnel);
}

}  // namespace vesk::core
