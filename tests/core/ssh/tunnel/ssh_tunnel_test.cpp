#include "core/ssh/tunnel/ssh_tunnel.h"

#include <libpq-fe.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../ssh_test_keys.h"
#include "base/runtime/runtime.h"
#include "sshd_connection_killer.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "tunnel_test_support.h"

namespace vesk::core {
namespace {

using test::exchange;
using test::payload_of;

// Waits for a state the tunnel reaches by itself (a dropped session being
// noticed), looking every few milliseconds. The tunnel tells nobody when it
// gets there, so it is looked at; the minute only turns a state never
// reached into a failure, and a loaded machine gets there long before.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class SshTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VESK_REQUIRE_SSH(settings);
    server = settings;
    context.config.known_hosts_path = dir.path() / "data" / "known_hosts";
    std::filesystem::create_directories(dir.path() / "data");
    trust(server->server.port);
  }

  void trust(std::uint16_t port) {
    const auto key = test::key_text(std::filesystem::path(server->host_key_folder) / "ssh_host_ed25519_key.pub");
    std::ofstream(context.config.known_hosts_path, std::ios::app)
        << "[127.0.0.1]:" << port << " " << key << "\n";
  }

  SshTunnelRequest request(std::uint16_t database_port, SshAuth auth = {}) const {
    SshTunnelRequest r;
    if (std::holds_alternative<SshPasswordAuth>(auth)) auth = SshKeyFileAuth{server->key_file};
    r.settings = SshSettings{std::move(auth), server->server.host, server->server.user, server->server.port, {}};
    r.database_host = "127.0.0.1";
    r.database_port = database_port;
    return r;
  }
  SshTunnelRequest password_request(std::uint16_t database_port, std::string password) const {
    SshTunnelRequest r = request(database_port);
    r.settings.auth = SshPasswordAuth{};
    r.secret = std::move(password);
    return r;
  }

  Result<SshTunnel> open(SshTunnelRequest r) { return runtime.block_on(open_ssh_tunnel(context, std::move(r))); }

  base::Runtime runtime{4};
  SshContext context;
  std::optional<test::SshServerSettings> server;
  test::TempDir dir;
  test::EchoAfterEndServer echo;
};

TEST_F(SshTunnelTest, CarriesAPostgresSessionEndToEnd) {
  VESK_REQUIRE_POSTGRES(pg);
  auto tunnel = open(request(pg.port));
  ASSERT_TRUE(tunnel) << debug_string(tunnel.error());

  test::ServerSettings through = pg;
  through.host = "127.0.0.1";
  through.port = tunnel->local_port();
  PGconn* conn = PQconnectdb(through.libpq_conninfo().c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult* result = PQexec(conn, "SELECT 6 * 7");
  ASSERT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << PQerrorMessage(conn);
  EXPECT_STREQ(PQgetvalue(result, 0, 0), "42");
  PQclear(result);
  PQfinish(conn);
}

TEST_F(SshTunnelTest, EqualKeysShareOneSessionUntilTheLastTunnelCloses) {
  std::optional<Result<SshTunnel>> first(open(request(echo.port())));
  std::optional<Result<SshTunnel>> second(open(request(echo.port())));
  ASSERT_TRUE(*first) << debug_string(first->error());
  ASSERT_TRUE(*second) << debug_string(second->error());

  const SshSessionKey key = (*first)->session_key();
  std::weak_ptr<SshSession> shared = (*first)->session();
  EXPECT_EQ((*first)->session(), (*second)->session());
  EXPECT_EQ(context.registry->use_count(key), 2u);
  // Never a fixed port: each tunnel listens on its own.
  EXPECT_NE((*first)->local_port(), (*second)->local_port());

  const auto payload = payload_of(1000, 'a');
  EXPECT_EQ(exchange((*first)->local_port(), payload), payload);
  const std::uint16_t second_port = (*second)->local_port();

  first.reset();
  EXPECT_EQ(context.registry->use_count(key), 1u);
  EXPECT_EQ(exchange(second_port, payload), payload);

  second.reset();
  EXPECT_EQ(context.registry->size(), 0u);
  EXPECT_TRUE(eventually([&] { return shared.expired(); }));
}

TEST_F(SshTunnelTest, AnotherPasswordNeverRidesOnAnOpenSession) {
  auto owner = open(password_request(echo.port(), server->server.password));
  ASSERT_TRUE(owner) << debug_string(owner.error());

  const auto stranger = open(password_request(echo.port(), "not the password"));
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().message, "The SSH password was not accepted");
  EXPECT_EQ(context.registry->size(), 1u);
  EXPECT_EQ(context.registry->use_count(owner->session_key()), 1u);
}

TEST_F(SshTunnelTest, FiveConnectionsAtOnceEachGetTheWholeAnswerAfterClosingTheirSendingHalf) {
  auto tunnel = open(request(echo.port()));
  ASSERT_TRUE(tunnel) << debug_string(tunnel.error());
  const auto session = tunnel->session();

  // Larger than the channel windows, so both ways have to wait for room.
  std::vector<std::string> payloads;
  std::vector<std::future<std::optional<std::string>>> answers;
  for (char seed = 'a'; seed < 'a' + 5; ++seed) payloads.push_back(payload_of(3 * 1024 * 1024 + seed, seed));
  for (const auto& payload : payloads) {
    answers.push_back(std::async(std::launch::async, [&, port = tunnel->local_port()] { return exchange(port, payload); }));
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto answer = answers[i].get();
    ASSERT_TRUE(answer) << i;
    EXPECT_TRUE(*answer == payloads[i]) << i << ": " << answer->size() << " bytes";
  }
  EXPECT_EQ(tunnel->session(), session);
  EXPECT_EQ(context.registry->size(), 1u);
}

TEST_F(SshTunnelTest, AServerThatCannotReachTheDatabaseFailsTheOpen) {
  const std::uint16_t nothing = test::closed_port();
  const auto tunnel = open(request(nothing));
  ASSERT_FALSE(tunnel);
  const VeskError& error = tunnel.error();
  EXPECT_EQ(error.kind, ErrorKind::Unreachable);
  EXPECT_EQ(error.message, "The SSH server could not reach 127.0.0.1:" + std::to_string(nothing));
  EXPECT_EQ(error.hint, "Check the database host name as the jump host sees it.");
  ASSERT_TRUE(error.detail);
  EXPECT_FALSE(error.detail->empty());
  // The count the open took is given back, and the session with it.
  EXPECT_EQ(context.registry->size(), 0u);
}

TEST_F(SshTunnelTest, TheNextConnectionAfterTheSessionWasKilledConnectsItAgain) {
  auto tunnel = open(request(echo.port()));
  ASSERT_TRUE(tunnel) << debug_string(tunnel.error());
  const auto payload = payload_of(5000, 'k');
  ASSERT_EQ(exchange(tunnel->local_port(), payload), payload);
  const auto killed_session = tunnel->session();

  ASSERT_GT(test::kill_server_side_of_connection(server->server.port), 0);
  ASSERT_TRUE(eventually([&] { return killed_session->is_closed(); }));

  EXPECT_EQ(exchange(tunnel->local_port(), payload), payload);
  const auto fresh = tunnel->session();
  EXPECT_NE(fresh, killed_session);
  EXPECT_FALSE(fresh->is_closed());
  EXPECT_EQ(context.registry->current(tunnel->session_key()), fresh);
  EXPECT_EQ(context.registry->use_count(tunnel->session_key()), 1u);
}

TEST_F(SshTunnelTest, ReconnectionAttemptsWaitOutTheirPausesAndConnectionsInBetweenCloseAtOnce) {
  std::mutex clock_mutex;
  auto now = std::chrono::steady_clock::now();
  context.now = [&] {
    std::lock_guard lock(clock_mutex);
    return now;
  };
  const auto advance = [&](int seconds) {
    std::lock_guard lock(clock_mutex);
    now += std::chrono::seconds(seconds);
  };

  test::CuttableRelay relay(server->server.port);
  trust(relay.port());
  SshTunnelRequest r = request(echo.port());
  r.settings.port = relay.port();
  auto tunnel = open(std::move(r));
  ASSERT_TRUE(tunnel) << debug_string(tunnel.error());
  const auto payload = payload_of(100, 'r');
  ASSERT_EQ(exchange(tunnel->local_port(), payload), payload);

  relay.cut();
  const auto dropped = tunnel->session();
  ASSERT_TRUE(eventually([&] { return dropped->is_closed(); }));

  // The first connection after the drop tries at once; the relay turns it away.
  EXPECT_TRUE(test::closed_without_answer(tunnel->local_port()));
  EXPECT_EQ(relay.turned_away(), 1);
  // Inside the pause of 1 s: closed without an attempt.
  EXPECT_TRUE(test::closed_without_answer(tunnel->local_port()));
  EXPECT_EQ(relay.turned_away(), 1);
  advance(1);
  EXPECT_TRUE(test::closed_without_answer(tunnel->local_port()));
  EXPECT_EQ(relay.turned_away(), 2);
  // Now the pause is 2 s.
  advance(1);
  EXPECT_TRUE(test::closed_without_answer(tunnel->local_port()));
  EXPECT_EQ(relay.turned_away(), 2);
  advance(1);
  relay.resume();
  EXPECT_EQ(exchange(tunnel->local_port(), payload), payload);
  EXPECT_EQ(relay.turned_away(), 2);
  EXPECT_NE(tunnel->session(), dropped);
}

TEST_F(SshTunnelTest, AFrozenServerEndsTheSessionAfterThreeUnansweredKeepalivesAndTheNextConnectionReconnects) {
  context.limits.session.keepalive = std::chrono::milliseconds(200);
  test::CuttableRelay relay(server->server.port);
  trust(relay.port());
  SshTunnelRequest r = request(echo.port());
  r.settings.port = relay.port();
  auto tunnel = open(std::move(r));
  ASSERT_TRUE(tunnel) << debug_string(tunnel.error());
  const auto payload = payload_of(100, 'f');
  ASSERT_EQ(exchange(tunnel->local_port(), payload), payload);

  // The server goes silent without closing anything: only the keepalives
  // can tell.
  relay.freeze();
  const auto frozen = tunnel->session();
  ASSERT_TRUE(eventually([&] { return frozen->is_closed(); }));

  relay.thaw();
  EXPECT_EQ(exchange(tunnel->local_port(), payload), payload);
  EXPECT_NE(tunnel->session(), frozen);
}

// The server host freezes (its processes of this session stopped, the
// connection left established) while a client of the tunnel goes on writing
// into its open channel, and another client comes, whose channel open stays
// unanswered. Each write the stopped host's kernel still takes says nothing
// of the server: the keepalives end the session, and the first connection
// after the host wakes gets a new one.
TEST_F(SshTunnelTest, AStoppedServerEndsTheSessionWhileAClientWritesAndTheNextConnectionReconnects) {
  VESK_REQUIRE_POSTGRES(pg);
  context.limits.session.keepalive = std::chrono::milliseconds(200);
  auto tunnel = open(request(pg.port));
  ASSERT_TRUE(tunnel) << debug_string(tunnel.error());
  test::ServerSettings through = pg;
  through.host = "127.0.0.1";
  through.port = tunnel->local_port();
  // Logged in, so its channel is open when the server stops.
  PGconn* writer = PQconnectdb(through.libpq_conninfo().c_str());
  ASSERT_EQ(PQstatus(writer), CONNECTION_OK) << PQerrorMessage(writer);

  const auto frozen = tunnel->session();
  {
    test::StoppedServerSide stopped(server->server.port);
    ASSERT_GT(stopped.count(), 0u);
    auto waiting = test::connect_loopback(tunnel->local_port());
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(eventually([&] {
      ::send(PQsocket(writer), "x", 1, MSG_NOSIGNAL);
      return frozen->is_closed();
    }));
  }
  PQfinish(writer);

  PGconn* after = PQconnectdb(through.libpq_conninfo().c_str());
  EXPECT_EQ(PQstatus(after), CONNECTION_OK) << PQerrorMessage(after);
  PQfinish(after);
  EXPECT_NE(tunnel->session(), frozen);
}

TEST_F(SshTunnelTest, DroppingTheTunnelClosesEveryForwardedConnection) {
  // No limit of the tunnel's own runs out during the test, so only the drop
  // can close the connections.
  context.limits.channel = std::chrono::hours(1);
  context.limits.reconnect = std::chrono::hours(1);
  auto tunnel = open(request(echo.port()));
  ASSERT_TRUE(tunnel) << debug_string(tunnel.error());
  const std::uint16_t port = tunnel->local_port();
  // The echo server answers only after the end of data, so these stay open.
  auto held = test::connect_loopback(port);
  auto other = test::connect_loopback(port);
  ASSERT_TRUE(held && other);
  ASSERT_TRUE(test::send_all(held.get(), "waiting"));

  std::optional<Result<SshTunnel>> owner(std::move(tunnel));
  owner.reset();
  // Closed by the tunnel: the end of data or a reset, not the minute that
  // only turns a connection left open into a failure.
  auto closed = [](int fd) {
    const timeval minute{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &minute, sizeof minute);
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  };
  EXPECT_TRUE(closed(held.get()));
  EXPECT_TRUE(closed(other.get()));
  EXPECT_TRUE(eventually([&] { return !test::connect_loopback(port); }));
}

TEST_F(SshTunnelTest, ReachesTheServerThroughTheProxyJumpHostOfTheClientConfiguration) {
  // The owner's files sit beside the extra known_hosts file.
  const auto user_folder = dir.path() / "ssh";
  std::filesystem::create_directories(user_folder);
  context.config.extra_known_hosts_path = user_folder / "known_hosts";
  const auto write_config = [&](std::uint16_t target_port) {
    std::ofstream(user_folder / "config")
        << "Host target\n  HostName 127.0.0.1\n  Port " << target_port << "\n  ProxyJump jump\n"
        << "Host jump\n  HostName 127.0.0.1\n  Port " << server->server.port << "\n  User " << server->server.user
        << "\n  IdentityFile " << server->key_file << "\n";
  };
  write_config(server->server.port);
  SshTunnelRequest r = request(echo.port());
  r.settings.host = "target";
  r.settings.port = 22;  // the default, which the configuration's Port overrides
  auto tunnel = open(r);
  ASSERT_TRUE(tunnel) << debug_string(tunnel.error());
  const auto payload = payload_of(200 * 1024, 'p');
  EXPECT_EQ(exchange(tunnel->local_port(), payload), payload);

  // Only the way through the ProxyJump host gives this error.
  const std::uint16_t nothing = test::closed_port();
  write_config(nothing);
  const auto unreachable = open(r);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(),
            VeskError(ErrorKind::Unreachable, "The SSH server could not reach 127.0.0.1:" + std::to_string(nothing))
                .with_hint("Check the ProxyJump and HostName lines in ~/.ssh/config."));
}

}  // namespace
}  // namespace vesk::core
