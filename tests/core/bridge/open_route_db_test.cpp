// Opening databases through the routes against the real servers: the SSH
// tunnel of the test sshd in front of PostgreSQL and MariaDB, TLS checked
// through it, SQLite never tunnelled, SSM winning over SSH (an SSM forward
// through the stand-in AWS tool in front of PostgreSQL), and the tunnel
// living exactly as long as the engine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/runtime/runtime.h"
#include "core/aws/cleanup_threads.h"
#include "core/bridge/connection_lifecycle.h"
#include "core/bridge/core_client.h"
#include "core/bridge/open_via_tunnel.h"
#include "core/bridge/pg_scratch_database.h"
#include "core/bridge/scripted_engine.h"
#include "core/driver/sqlite_connection.h"
#include "core/engine/open_engine_connection.h"
#include "core/ssh/ssh_test_keys.h"
#include "core/ssh/tunnel/tunnel_test_support.h"
#include "support/sqlite_file.h"
#include "support/aws_forward_tools.h"
#include "support/driver_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace vesk::core {
namespace {

using namespace std::chrono_literals;
namespace support = ::vesk::test;

// Drives opens through the bridge against a live sshd and live databases, then checks what the
// engine was told and what happens to the tunnel. The fixtures build on each other: one writes the
// known_hosts file and the SSH login, the next spawns a core whose opener records each spec, and
// the last calls the open and close paths directly with a scripted engine. Tests compare the
// reply's tunnel facts with the recorded spec, and probe the tunnel's loopback port to learn
// whether it is still served. Readings of this system clock taken around an open bound the
// tunnel's reported start time.
std::uint64_t wall_clock_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// A closed tunnel's listener goes away once its forwarding task has ended on
// the core's runtime, which nothing outside can await: look every few
// milliseconds, for at most 10 seconds.
bool port_closes(std::uint16_t port) {
  // The steady clock keeps a change of the system time from stretching or cutting the wait.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The port is probed before the deadline is looked at, so a listener that is already gone gives
  // true at once, without a sleep.
  while (support::connect_loopback(port)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The settings each engine was opened with, in order.
struct OpenedSpecs {
  // The opener adds specs while the core works on its own thread and the test reads them from
  // another, so each access takes this lock.
  std::mutex mutex;
  std::vector<ConnectionSpec> specs;

  void add(const ConnectionSpec& spec) {
    std::lock_guard lock(mutex);
    specs.push_back(spec);
  }
  // Returns a copy, which stays valid while further opens are added. With nothing recorded it
  // gives a default spec, so a test that expects a loopback host or a port then fails its check
  // instead of reading past the end.
  ConnectionSpec last() {
    std::lock_guard lock(mutex);
    return specs.empty() ? ConnectionSpec{} : specs.back();
  }
  // True as long as no engine open was attempted, which shows that a request failed on its way to
  // the engine.
  bool none() {
    std::lock_guard lock(mutex);
    return specs.empty();
  }
};

// The test sshd trusted in a known_hosts file of the test's own, and SSH
// settings that log in to it with its password.
class SshRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VESK_REQUIRE_SSH(settings);
    sshd_ = settings;
    config_.known_hosts_path = dir_.path() / "known_hosts";
    const auto key = support::key_text(std::filesystem::path(sshd_->host_key_folder) / "ssh_host_ed25519_key.pub");
    std::ofstream(config_.known_hosts_path) << "[127.0.0.1]:" << sshd_->server.port << " " << key << "\n";
  }

  // Takes the spec by value and overwrites its SSH settings, so the caller's spec stays as it was.
  // The two secrets travel apart: `password` is for the database, while `ssh_secret` is the sshd
  // login. A test can still change the returned fields, for example to point SSH at a closed port.
  requests::OpenFields through_ssh(ConnectionSpec spec, std::optional<std::string> password) const {
    spec.ssh = SshSettings{SshPasswordAuth{}, sshd_->server.host, sshd_->server.user, sshd_->server.port, {}};
    requests::OpenFields fields;
    fields.spec = std::move(spec);
    fields.password = std::move(password);
    fields.ssh_secret = sshd_->server.password;
    return fields;
  }

  // Empty until SetUp has passed its server check. through_ssh() dereferences it without looking,
  // so it may only be called after that.
  std::optional<support::SshServerSettings> sshd_;
  CoreConfig config_;
  support::TempDir dir_;
};

// The real core on its own thread, whose engines open for real and whose
// opener notes the settings each engine got.
class SshRouteCoreTest : public SshRouteTest {
 protected:
  void SetUp() override {
    SshRouteTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to
    // be looked for here. Without this the core would be spawned with a config that was never
    // filled in.
    if (IsSkipped() || HasFailure()) return;
    BridgeOptions options;
    // The opener holds its own reference to the list, so the list lives as long as the opener
    // does, wherever the core keeps it.
    options.open_engine = [specs = specs_](ConnectionSpec spec, std::optional<std::string> password) {
      // Noted before the move below takes the spec's contents, and before the outcome is known. A
      // refused open is therefore recorded too, which the MySQL test relies on to learn the
      // tunnel's port.
      specs->add(spec);
      return open_engine_connection(std::move(spec), std::move(password));
    };
    auto spawned = spawn_core_bridge(config_, std::move(options));
    ASSERT_TRUE(spawned);
    client_.emplace(std::move(*spawned));
  }

  // Blocks the test thread until the core answers. Two results are nested here: the outer one
  // fails when 60 seconds pass, and is turned into an ordinary error so that a stuck core fails an
  // assertion instead of hanging the run; the inner one is the core's own answer.
  Result<CoreReply> ask(CoreRequest request) {
    auto reply = runtime_.block_on(base::with_timeout(60s, ask_core(*client_, std::move(request))));
    if (!reply) return fail(VeskError::other("no reply in time"));
    return std::move(*reply);
  }

  // Fits request types that carry their settings in an `open` field, here OpenConnection and
  // TestConnection, so both can be built from the same fields.
  template <class R>
  static R request_with(requests::OpenFields fields) {
    R request;
    request.open = std::move(fields);
    return request;
  }

  base::Runtime runtime_{1};
  std::shared_ptr<OpenedSpecs> specs_ = std::make_shared<OpenedSpecs>();
  // Declared after the runtime and the list, so it is destroyed before them. It is optional
  // because a client exists only once the spawn has succeeded.
  std::optional<CoreClient> client_;
};

// The host is passed in because it is resolved from the far end of the tunnel and each test picks
// its own spelling. TLS is off here; the certificate test switches it on for itself.
ConnectionSpec pg_spec(const support::ServerSettings& pg, std::string host) {
  ConnectionSpec spec;
  spec.engine = EngineKind::Postgres;
  spec.host = std::move(host);
  spec.port = pg.port;
  spec.user = pg.user;
  spec.database = pg.database;
  spec.ssl = SslMode::Off;
  return spec;
}

TEST_F(SshRouteCoreTest, PostgresOpensThroughTheTunnelAndItClosesWithTheConnection) {
  VESK_REQUIRE_POSTGRES(pg);
  support::PgScratchDatabase scratch(pg);
  ConnectionSpec spec = pg_spec(pg, "127.0.0.1");
  spec.database = scratch.name();
  const std::uint64_t before = wall_clock_ms();
  auto opened =
      reply_as<OpenedConnection>(ask(request_with<requests::OpenConnection>(through_ssh(spec, pg.password))));
  const std::uint64_t after = wall_clock_ms();
  ASSERT_TRUE(opened) << debug_string(opened.error());

  EXPECT_TRUE(opened->facts.server_version.starts_with("PostgreSQL ")) << opened->facts.server_version;
  ASSERT_TRUE(opened->facts.tunnel);
  const TunnelFacts tunnel = *opened->facts.tunnel;
  EXPECT_EQ(tunnel.kind, TunnelKind::Ssh);
  EXPECT_FALSE(tunnel.ssm_session_id);
  EXPECT_GE(tunnel.started_ms, before);
  EXPECT_LE(tunnel.started_ms, after);

  // The engine must have been sent to the near end of the tunnel: loopback, the reported local
  // port, and no SSH settings left in its spec.
  const ConnectionSpec engine_spec = specs_->last();
  EXPECT_EQ(engine_spec.host, "127.0.0.1");
  EXPECT_EQ(engine_spec.port, tunnel.local_port);
  // Were both ports equal, the check above could not tell the tunnel from a direct connection to
  // the database.
  EXPECT_NE(tunnel.local_port, pg.port);
  EXPECT_FALSE(engine_spec.ssh);

  auto tables = reply_as<std::vector<TableEntry>>(ask(requests::ListTables{opened->connection}));
  ASSERT_TRUE(tables) << tables.error().message;
  EXPECT_EQ(tables->size(), support::PgScratchDatabase::table_count);

  ASSERT_TRUE(ask(requests::CloseConnection{opened->connection}));
  // The reply to the close does not prove that the listener is gone, so the port is polled.
  EXPECT_TRUE(port_closes(tunnel.local_port));
}

TEST_F(SshRouteCoreTest, WithoutAPortTheTunnelGoesToTheEnginesUsualPort) {
  const std::pair<EngineKind, std::uint16_t> cases[] = {{EngineKind::Postgres, 5432}, {EngineKind::MySql, 3306}};
  for (const auto& [engine, port] : cases) {
    SCOPED_TRACE(port);
    // The SSH server sits on this machine: its check of the database port
    // fails only while nothing listens there.
    if (support::connect_loopback(port)) GTEST_SKIP() << "something listens on port " << port;
    ConnectionSpec spec;
    spec.engine = engine;
    spec.host = "127.0.0.1";
    spec.user = "owner";
    auto tested = ask(request_with<requests::TestConnection>(through_ssh(spec, std::nullopt)));
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().kind, ErrorKind::Unreachable);
    EXPECT_EQ(tested.error().message, "The SSH server could not reach 127.0.0.1:" + std::to_string(port));
  }
  // Both attempts failed while the tunnel was being made, so no engine was opened.
  EXPECT_TRUE(specs_->none());
}

TEST_F(SshRouteCoreTest, TlsThroughTheTunnelIsCheckedAgainstTheWrittenOrTheOwnName) {
  VESK_REQUIRE_POSTGRES(pg);
  // A PostgreSQL server without a CA file is a setup mistake and fails the test; it does not skip
  // it.
  ASSERT_FALSE(pg.ca_file.empty()) << "VESK_TEST_PG_CA is not set";
  struct Case {
    const char* host;
    std::optional<std::string> server_name;
    const char* checked_name;
    bool verified;
  };
  // The server's certificate names "localhost" and 127.0.0.1.
  const Case cases[] = {
      {"localhost", std::nullopt, "localhost", true},
      {"127.0.0.1", std::string("localhost"), "localhost", true},
      {"localhost", std::string("other.example"), "other.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.server_name.value_or("(none)"));
    ConnectionSpec spec = pg_spec(pg, c.host);
    spec.ssl = SslMode::VerifyFull;
    spec.tls.ca_file = pg.ca_file;
    spec.tls.server_name = c.server_name;
    auto tested = reply_as<OpenFacts>(ask(request_with<requests::TestConnection>(through_ssh(spec, pg.password))));
    // Holds for the refused case as well, because the spec was recorded before the connection was
    // tried.
    EXPECT_EQ(specs_->last().tls.server_name, c.checked_name);
    if (c.verified) {
      ASSERT_TRUE(tested) << debug_string(tested.error());
      ASSERT_TRUE(tested->tunnel);
      EXPECT_EQ(tested->tunnel->kind, TunnelKind::Ssh);
    } else {
      ASSERT_FALSE(tested);
      EXPECT_EQ(tested.error().kind, ErrorKind::Tls) << debug_string(tested.error());
    }
  }
}

TEST_F(SshRouteCoreTest, MySqlUnderVerifyFullThroughATunnelIsRefusedAndDropsTheTunnel) {
  VESK_REQUIRE_MYSQL(my);
  ConnectionSpec spec;
  spec.engine = EngineKind::MySql;
  spec.host = "localhost";
  spec.port = my.port;
  spec.user = my.user;
  spec.ssl = SslMode::VerifyFull;
  auto tested = ask(request_with<requests::TestConnection>(through_ssh(spec, my.password)));
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().kind, ErrorKind::Tls);
  EXPECT_EQ(tested.error().message, "MySQL connections cannot check the certificate against another name");
  // A failed test returns no tunnel facts, so the recorded spec is the one place to learn the
  // local port. The loopback host confirms that a tunnel was really up; otherwise the port would
  // be the database's own, and waiting for it to close would be pointless.
  const ConnectionSpec engine_spec = specs_->last();
  ASSERT_EQ(engine_spec.host, "127.0.0.1");
  ASSERT_TRUE(engine_spec.port);
  EXPECT_TRUE(port_closes(*engine_spec.port));
}

TEST_F(SshRouteCoreTest, SqliteWithSshSettingsOpensTheFileDirectly) {
  const std::string path = (dir_.path() / "app.db").string();
  support::make_sqlite_file(path, "CREATE TABLE a (id INTEGER PRIMARY KEY)");
  ConnectionSpec spec;
  spec.engine = EngineKind::Sqlite;
  spec.file = path;
  requests::OpenFields fields = through_ssh(spec, std::nullopt);
  // Nothing listens there: a tunnel attempt would fail the open.
  fields.spec.ssh->port = support::closed_port();

  auto opened = reply_as<OpenedConnection>(ask(request_with<requests::OpenConnection>(std::move(fields))));
  ASSERT_TRUE(opened) << debug_string(opened.error());
  auto tables = reply_as<std::vector<TableEntry>>(ask(requests::ListTables{opened->connection}));
  ASSERT_TRUE(tables);
  EXPECT_EQ(tables->size(), 1u);
  EXPECT_FALSE(opened->facts.tunnel);
  EXPECT_EQ(specs_->last().file, path);
  // A direct open hands the engine its spec with the SSH settings still inside, while a tunnelled
  // open removes them. Their presence here confirms the route.
  EXPECT_TRUE(specs_->last().ssh);
  ASSERT_TRUE(ask(requests::CloseConnection{opened->connection}));
}

TEST_F(SshRouteCoreTest, SsmSettingsWinOverSshSettings) {
  support::TempDir empty;
  // The core runs in this process and sees the emptied PATH, so a search for `aws` finds nothing.
  // The resulting error can come only from the SSM route, although working SSH settings are
  // present too.
  support::ScopedEnv path("PATH", empty.path().string());
  support::ScopedEnv e2e("VESK_E2E", std::nullopt);
  ConnectionSpec spec;
  spec.engine = EngineKind::MySql;
  spec.host = "db.internal";
  spec.user = "owner";
  spec.ssm = SsmSettings{"i-0123456789abcdef0", std::nullopt, std::nullopt, std::nullopt};
  auto tested = ask(request_with<requests::TestConnection>(through_ssh(spec, std::nullopt)));
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().message, "The AWS CLI is not installed");
  EXPECT_TRUE(specs_->none());
}

// The core above, finding the stand-in AWS tool and Session Manager plugin,
// whose runs it logs.
class SsmRouteCoreTest : public SshRouteCoreTest {
 protected:
  // The `aws` run that started a forward; -1 when none did.
  pid_t start_session_run() const {
    for (const pid_t pid : runs_.runs()) {
      // The log also holds runs that end a session, so the subcommand in the second word decides.
      // Runs with fewer than two words are passed over.
      const auto words = runs_.run_words(pid);
      if (words.size() >= 2 && words[1] == "start-session") return pid;
    }
    return -1;
  }

  // Must stay ahead of `runs_`, which is initialised from its folder. As a member it is built
  // before SetUp runs, so the tools are in place when the core is spawned.
  support::AwsForwardTools tools_{VESK_TEST_AWS_BINARY};
  support::AwsForwardRuns runs_{tools_.dir()};
};

TEST_F(SsmRouteCoreTest, PostgresOpensThroughTheForwardAndItEndsWithTheConnection) {
  VESK_REQUIRE_POSTGRES(pg);
  support::PgScratchDatabase scratch(pg);
  // The process id keeps test processes that run side by side from announcing the same session.
  const std::string session_id = "s-route-" + std::to_string(::getpid());
  support::ScopedEnv announced("VESK_TEST_AWS_SESSION_ID", session_id);
  ConnectionSpec spec = pg_spec(pg, pg.host);
  spec.database = scratch.name();
  spec.ssm = SsmSettings{"i-0route", std::nullopt, std::nullopt, std::nullopt};
  requests::OpenFields fields = through_ssh(spec, pg.password);
  // Nothing listens there: an SSH attempt would fail the open.
  fields.spec.ssh->port = support::closed_port();

  const std::uint64_t before = wall_clock_ms();
  auto opened = reply_as<OpenedConnection>(ask(request_with<requests::OpenConnection>(std::move(fields))));
  const std::uint64_t after = wall_clock_ms();
  ASSERT_TRUE(opened) << debug_string(opened.error());
  auto tables = reply_as<std::vector<TableEntry>>(ask(requests::ListTables{opened->connection}));
  ASSERT_TRUE(tables);
  EXPECT_EQ(tables->size(), support::PgScratchDatabase::table_count);
  ASSERT_TRUE(opened->facts.tunnel);
  const TunnelFacts tunnel = *opened->facts.tunnel;
  EXPECT_EQ(tunnel.kind, TunnelKind::Ssm);
  EXPECT_EQ(tunnel.ssm_session_id, session_id);
  EXPECT_GE(tunnel.started_ms, before);
  EXPECT_LE(tunnel.started_ms, after);

  // The engine went to the forward's port, which the tool was asked to carry
  // to the database.
  const ConnectionSpec engine_spec = specs_->last();
  EXPECT_EQ(engine_spec.host, "127.0.0.1");
  EXPECT_EQ(engine_spec.port, tunnel.local_port);
  EXPECT_FALSE(engine_spec.ssh);
  EXPECT_FALSE(engine_spec.ssm);
  // The process ids are collected while the forward is up, since their ends are awaited after the
  // close. The check for a positive id also catches the -1 that means no forward was started.
  const pid_t aws = start_session_run();
  ASSERT_GT(aws, 0);
  const auto words = runs_.run_words(aws);
  ASSERT_EQ(words.size(), 8u);
  EXPECT_EQ(words[3], "i-0route");
  EXPECT_EQ(words[7], R"({"host":[")" + pg.host + R"("],"portNumber":[")" + std::to_string(pg.port) +
                          R"("],"localPortNumber":[")" + std::to_string(tunnel.local_port) + R"("]})");
  const pid_t relay = runs_.relay_pid(aws);
  ASSERT_GT(relay, 0);

  ASSERT_TRUE(ask(requests::CloseConnection{opened->connection}));
  // Both processes are awaited, because a relay that outlived the `aws` run would go on holding
  // the local port. Once both have ended, a single probe of the port is enough.
  EXPECT_TRUE(support::ends_within(aws, 10s));
  EXPECT_TRUE(support::ends_within(relay, 10s));
  EXPECT_FALSE(support::connect_loopback(tunnel.local_port));
  // The session is terminated on a cleanup thread that the close does not wait for. Reading the
  // runs before it has finished could find the list still empty.
  await_aws_cleanup_threads(10s);
  EXPECT_EQ(runs_.terminate_runs(),
            (std::vector<std::vector<std::string>>{{"ssm", "terminate-session", "--session-id", session_id}}));
}

// The open and close paths run here on a state of the test's own, so the
// SSH session registry can be read, with a scripted engine behind a real
// tunnel to a plain echo server.
class TunnelLifetimeTest : public SshRouteTest {
 protected:
  void SetUp() override {
    SshRouteTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    BridgeOptions options;
    // Hands out the same engine for every open, so a test can script it beforehand and read its
    // log afterwards. The database password is ignored.
    options.open_engine = [this](ConnectionSpec spec, std::optional<std::string>) -> base::Async<Result<EngineHandle>> {
      specs_.add(spec);
      co_return EngineHandle(engine_);
    };
    state_ = std::make_shared<BridgeState>(config_, std::move(options));
  }

  // PostgreSQL is named only to get a tunnel, which SQLite would not; the scripted engine never
  // speaks to the echo server on that port.
  requests::OpenFields fields() const {
    ConnectionSpec spec;
    spec.engine = EngineKind::Postgres;
    spec.host = "127.0.0.1";
    spec.port = echo_.port();
    return through_ssh(spec, std::nullopt);
  }

  // Holds the engine's close until the test has looked at the tunnel, then
  // lets it go.
  void expect_tunnel_held_while_the_engine_closes() {
    test::OpScript& closing = engine_->script("close_pool");
    // Waits until the close has really begun; checked any earlier, the tunnel would be up whatever
    // the order of closing. The 30 seconds turn a close that never comes into a failure.
    ASSERT_TRUE(runtime_.block_on(base::with_timeout(30s, closing.started.cancelled())));
    ASSERT_TRUE(specs_.last().port);
    EXPECT_EQ(state_->ssh.registry->size(), 1u);
    EXPECT_TRUE(support::connect_loopback(*specs_.last().port));
    // Needed for the pending open or close to finish; the caller joins it next and would otherwise
    // block for good.
    closing.release.cancel();
  }

  base::Runtime runtime_{2};
  support::EchoAfterEndServer echo_;
  std::shared_ptr<test::ScriptedEngine> engine_ = std::make_shared<test::ScriptedEngine>();
  OpenedSpecs specs_;
  // Declared last and so destroyed first, while the engine and the list that its opener reaches
  // through `this` still exist.
  std::shared_ptr<BridgeState> state_;
};

TEST_F(TunnelLifetimeTest, AFailedTableListClosesTheEngineThenTheTunnel) {
  engine_->script("list_tables").error = VeskError(ErrorKind::Auth, "no access to the catalog");
  // Set before the open starts, because the engine copies a script when its operation is called.
  // Set later, the close could slip through without pausing.
  engine_->script("close_pool").waits = true;
  // Spawned instead of blocked on, so this thread is free to inspect the tunnel while the open is
  // stuck in its cleanup.
  auto opening = base::spawn(runtime_.executor(), open_via_tunnel(*state_, fields(), true));
  expect_tunnel_held_while_the_engine_closes();
  auto opened = std::move(opening).join_blocking();
  ASSERT_TRUE(opened);
  // The first check was for the task itself, this one is for the open it ran. The caller must get
  // the catalog error, not something from the cleanup.
  ASSERT_FALSE(*opened);
  EXPECT_EQ(opened->error().message, "no access to the catalog");
  EXPECT_EQ(engine_->log(), (std::vector<std::string>{"server_version", "list_tables", "close_pool"}));
  EXPECT_EQ(state_->ssh.registry->size(), 0u);
  EXPECT_TRUE(port_closes(*specs_.last().port));
}

TEST_F(TunnelLifetimeTest, ClosingTheConnectionClosesTheEngineThenTheTunnel) {
  auto opened = runtime_.block_on(open_connection(state_, fields()));
  ASSERT_TRUE(opened) << debug_string(opened.error());
  ASSERT_TRUE(opened->facts.tunnel);
  EXPECT_EQ(opened->facts.tunnel->local_port, specs_.last().port);
  EXPECT_EQ(state_->ssh.registry->size(), 1u);
  // The tunnel carries connections to the echo server behind the SSH server.
  EXPECT_EQ(support::exchange(opened->facts.tunnel->local_port, "ping"), "ping");

  // Scripted only now, so that the open above ran without a pause and just this close is held.
  engine_->script("close_pool").waits = true;
  auto closing = base::spawn(runtime_.executor(), close_connection(state_, opened->connection));
  expect_tunnel_held_while_the_engine_closes();
  ASSERT_TRUE(std::move(closing).join_blocking());
  // The session has left the registry by the time the close returns, whereas the listener may
  // linger for a moment and is polled.
  EXPECT_EQ(state_->ssh.registry->size(), 0u);
  EXPECT_TRUE(port_closes(opened->facts.tunnel->local_port));
}

}  // namespace
}  // namespace vesk::core
