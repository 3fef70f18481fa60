#include "core/ssh/tunnel/forwarding_loop.h"

#include <netinet/in.h>

#include <algorithm>
#include <chrono>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/sleep.h"
#include "base/async/task_set.h"
#include "base/async/timeout.h"
#include "base/runtime/run_blocking.h"
#include "core/ssh/ssh_config.h"
#include "core/ssh/ssh_key_file.h"
#include "core/ssh/ssh_target.h"
#include "core/ssh/tunnel/connect_ssh.h"
#include "core/ssh/tunnel/forward_copy.h"
#include "core/ssh/tunnel/reconnect_pacing.h"

namespace vesk::core {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto first_accept_pause = std::chrono::milliseconds(50);
constexpr auto longest_accept_pause = std::chrono::seconds(2);

// One forwarded connection: its own channel, announced as coming from the
// local client's address, then the copy both ways. It holds the session it
// forwards through until it ends.
base::Async<void> forward_connection(std::shared_ptr<SshSession> session, tcp::socket socket, std::string host,
                                     std::uint16_t port, std::chrono::steady_clock::duration channel_limit) {
  boost::system::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) co_return;
  auto channel = co_await base::with_timeout(
      channel_limit, session->server().open_direct_tcpip(std::move(host), port, peer.address().to_string(), peer.port()));
  if (!channel || !*channel) co_return;  // the local connection closes with this frame
  const int family = peer.protocol().family();
  asio::generic::stream_protocol::socket local(socket.get_executor());
  local.assign(asio::generic::stream_protocol(family, IPPROTO_TCP), socket.release(error), error);
  if (error) co_return;
  co_await copy_both_ways(std::move(local), std::move(**channel));
}

// Resolves the settings again and connects a new session, all within the
// reconnection limit; a changed client configuration counts from here.
base::Async<Result<std::shared_ptr<SshSession>>> connect_again(const ForwardingSetup& setup) {
  const auto config_file = ssh_config_path(setup.context.config);
  auto resolve = [settings = setup.request.settings, config_file] { return resolve_ssh_target(settings, config_file); };
  const SshSettings resolved = co_await base::run_blocking(std::move(resolve));
  auto key = co_await load_ssh_key(resolved.auth, setup.request.secret);
  if (!key) co_return fail(std::move(key.error()));
  SshConnectRequest connect = tunnel_connect_request(setup.context, setup.request, std::move(*key));
  co_return co_await connect_ssh(std::move(connect));
}

}  // namespace

base::Async<void> run_forwarding_loop(ForwardingSetup setup) {
  const auto executor = co_await asio::this_coro::executor;
  // Dropped with this frame: every forwarded connection ends with the task.
  base::TaskSet connections;
  auto accept_pause = std::chrono::steady_clock::duration(first_accept_pause);
  ReconnectPacing pacing(setup.context.now());
  const SshTunnelLimits limits = setup.context.limits;

  for (;;) {
    boost::system::error_code error;
    tcp::socket socket = co_await setup.listener.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      if (error == asio::error::operation_aborted) co_return;
      co_await base::sleep_for(accept_pause);
      accept_pause = std::min<std::chrono::steady_clock::duration>(accept_pause * 2, longest_accept_pause);
      continue;
    }
    accept_pause = first_accept_pause;

    std::shared_ptr<SshSession> session;
    {
      std::lock_guard lock(setup.slot->mutex);
      session = setup.slot->session;
    }
    if (!session || session->is_closed()) {
      // A connection inside the pause is closed at once, without an attempt.
      if (!pacing.attempt_allowed(setup.context.now())) continue;
      // New connections wait in the listener's queue meanwhile.
      auto fresh = co_await base::with_timeout(limits.reconnect, connect_again(setup));
      if (!fresh || !*fresh) {
        pacing.failed(setup.context.now());
        continue;
      }
      pacing.succeeded();
      std::shared_ptr<SshSession> closed = std::move(session);
      session = std::move(**fresh);
      {
        std::lock_guard lock(setup.slot->mutex);
        if (setup.slot->tunnel_closed) co_return;
        setup.context.registry->replace(setup.key, closed, session);
        setup.slot->session = session;
      }
    }
    connections.spawn(executor, forward_connection(session, std::move(socket), setup.request.database_host,
                                                   setup.request.database_port, limits.channel));
  }
}

}  // namespace vesk::core
