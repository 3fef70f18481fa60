/*
 * Decides how a database is reached and, where a tunnel is needed, opens it and gives back a spec
 * that leads through it. `route_open` asks `choose_route`, starts an SSM forward or an SSH tunnel
 * towards the spec's host and port, then has `spec_through_tunnel` point the spec at the local
 * end. The open tunnel moves into a guard owned by the returned `OpenRoute`; a direct route sets
 * no guard. A tunnel that fails to open ends the call with its error.
 */
#include "core/bridge/open_route.h"

#include <chrono>

#include "base/text/white_space.h"
#include "base/time/unix_millis.h"
#include "core/aws/aws_binaries.h"
#include "core/aws/forward/ssm_forward.h"
#include "core/bridge/open_via_tunnel.h"
#include "core/ssh/tunnel/ssh_tunnel.h"

namespace vesk::core {

namespace {

// Holds the tunnel by value, so the tunnel object lives exactly as long as the guard.
class SshTunnelGuard final : public TunnelGuard {
 public:
  explicit SshTunnelGuard(SshTunnel tunnel) : tunnel_(std::move(tunnel)) {}
  TunnelFacts facts() const override { return {TunnelKind::Ssh, tunnel_.local_port(), std::nullopt, base::unix_time_ms()}; }

 private:
  SshTunnel tunnel_;
};

class SsmForwardGuard final : public TunnelGuard {
 public:
  explicit SsmForwardGuard(SsmForward forward) : forward_(std::move(forward)) {}
  TunnelFacts facts() const override {
    return {TunnelKind::Ssm, forward_.local_port, forward_.session_id, forward_.started_ms};
  }

 private:
  SsmForward forward_;
};

// How long an SSM forward may take to open its local port.
constexpr std::chrono::seconds ssm_open_limit{30};

}  // namespace

RouteKind choose_route(const ConnectionSpec& spec) {
  // Checked first, so tunnel settings on an SQLite spec are ignored. For other engines SSM wins
  // when both `ssm` and `ssh` are set.
  if (spec.engine == EngineKind::Sqlite) return RouteKind::Direct;
  if (spec.ssm) return RouteKind::Ssm;
  if (spec.ssh) return RouteKind::Ssh;
  return RouteKind::Direct;
}

ConnectionSpec spec_through_tunnel(ConnectionSpec spec, std::uint16_t local_port) {
  const bool names_server = spec.tls.server_name && !base::trim_white_space(*spec.tls.server_name).empty();
  const std::string_view host = base::trim_white_space(spec.host);
  // Must run before `spec.host` is overwritten, because `host` is a view into it. With host
  // "db.internal", a blank server name and local port 40123, the result keeps "db.internal" as the
  // TLS server name and connects to port 40123 locally; a server name that is not blank stays.
  if (!names_server && !host.empty()) spec.tls.server_name = std::string(host);
  spec.host = "127.0.0.1";
  spec.port = local_port;
  // With both cleared, `choose_route` gives `Direct` for the result, so it is not tunnelled a
  // second time.
  spec.ssh.reset();
  spec.ssm.reset();
  return spec;
}

base::Async<Result<OpenRoute>> route_open(BridgeState& state, ConnectionSpec spec,
                                          std::optional<std::string> ssh_secret,
                                          std::optional<std::string> approved_fingerprint) {
  OpenRoute route;
  std::uint16_t local_port = 0;
  switch (choose_route(spec)) {
    case RouteKind::Direct:
      route.spec = std::move(spec);
      co_return route;
    case RouteKind::Ssm: {
      const AwsBinaries tools = find_aws_binaries();
      Result<SsmForward> forward = co_await start_ssm_forward(ssm_open_limit, tools, *spec.ssm, spec.host,
                                                              database_port(spec));
      if (!forward) co_return fail(std::move(forward.error()));
      // Read before the forward is moved into its guard.
      local_port = forward->local_port;
      route.tunnel = std::make_unique<SsmForwardGuard>(std::move(*forward));
      break;
    }
    case RouteKind::Ssh: {
      SshTunnelRequest request;
      request.settings = *spec.ssh;
      request.secret = std::move(ssh_secret);
      request.approved_fingerprint = std::move(approved_fingerprint);
      // The far end is the original host and port, so `spec` must stay unchanged until the switch
      // is done.
      request.database_host = spec.host;
      request.database_port = database_port(spec);
      Result<SshTunnel> tunnel = co_await open_ssh_tunnel(state.ssh, std::move(request));
      if (!tunnel) co_return fail(std::move(tunnel.error()));
      local_port = tunnel->local_port();
      route.tunnel = std::make_unique<SshTunnelGuard>(std::move(*tunnel));
      break;
    }
  }
  route.spec = spec_through_tunnel(std::move(spec), local_port);
  co_return route;
}

}  // namespace vesk::core
