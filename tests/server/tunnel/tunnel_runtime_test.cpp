#include "server/tunnel/tunnel_runtime.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "base/process/child_process.h"
#include "base/runtime/runtime.h"
#include "core/aws/cleanup_threads.h"
#include "core/aws/ssm_sessions_path.h"
#include "engine/support/store_fixture.h"
#include "support/aws_forward_tools.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/test_servers.h"

namespace vesk::server {
namespace {

using namespace std::chrono_literals;
using Status = std::optional<TunnelStatus>;

// Port 0 lets the system choose. The acceptor closes on return, which frees the port for the
// tunnel, and nothing reserves it from then on.
std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// Makes a real connection and drops it on return, so a forward that counts its connections counts
// this one too.
bool port_accepts(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

// An absent status does not match. The state is held as a view, so it has to outlive the
// predicate; the callers pass string literals.
auto in_state(std::string_view state) {
  return [state](const Status& status) { return status && status->state == state; };
}

class TunnelRuntimeTest : public test::StoreFixture {
 protected:
  // One set of tools serves the whole suite. It has to exist before a fixture is constructed,
  // because runs_ reads its folder in a member initialiser.
  static void SetUpTestSuite() { tools_ = new test::AwsForwardTools(VESK_TEST_AWS_BINARY); }
  static void TearDownTestSuite() {
    delete tools_;
    tools_ = nullptr;
  }

  void SetUp() override {
    // The base set-up comes first: the lines below use its folder and its store.
    test::StoreFixture::SetUp();
    core::set_ssm_sessions_path(dir_.path() / "ssm-sessions.tsv");
    // Two kinds of profile: plain gets a stored access key, corp signs in through SSO. A test can
    // also name a profile found in neither file.
    test::write_file(aws_dir_.path() / "config",
                     "[profile plain]\nregion = eu-west-1\n[profile corp]\nsso_start_url = https://corp.example\n"
                     "sso_region = eu-west-1\n");
    test::write_file(aws_dir_.path() / "credentials", "[plain]\naws_access_key_id = AKIA\n");
    tunnels_ = std::make_unique<TunnelRuntime>(runtime_.executor(), TunnelServiceContext{store_});
    // Keeps a series of retries short enough to wait for in a test.
    tunnels_->retry_pause = 1ms;
  }

  void TearDown() override {
    // Stopping is asynchronous work, so it is run to its end here, while runtime_ still exists to
    // carry it.
    runtime_.block_on(stop_all_tunnels(*tunnels_));
    core::set_ssm_sessions_path(std::nullopt);
    core::await_aws_cleanup_threads(10s);
  }

  // The id is fixed because wait_for and the tests look up tid-1. The tunnel starts out wanted, so
  // a save followed by sync opens it.
  SavedTunnel tunnel(std::string profile, std::uint16_t local_port, std::string host = "db.internal",
                     std::uint16_t remote_port = 5432) {
    return SavedTunnel{"tid-1", TunnelConfig{"aws-ssm", "Main", std::move(profile), "eu-west-1", "i-0123",
                                             std::move(host), remote_port, local_port},
                       true};
  }

  void save(const std::vector<SavedTunnel>& tunnels) {
    const auto revision = load_tunnel_catalog(*store_).value().revision;
    auto written = write_tunnel_catalog(*store_, revision, encode_tunnel_catalog(tunnels).value());
    ASSERT_TRUE(written && !written->conflict);
  }

  // Returns once the start has been handled, which can be before the tunnel is connected. Callers
  // use wait_for to see how it ends.
  void sync() {
    auto started = runtime_.block_on(start_tunnel(*tunnels_));
    ASSERT_TRUE(started.has_value()) << started.error().message;
  }

  // When the limit passes without a match, the current status comes back, not an empty one. Tests
  // use this to show that a tunnel stays failed: they wait briefly for connecting and still read
  // failed.
  Status wait_for(const std::function<bool(const Status&)>& test, std::chrono::milliseconds limit = 30s) {
    return tunnels_->status_table->wait_for("tid-1", test, limit);
  }

  // Sessions the tool was asked to start.
  int aws_runs() const {
    int started = 0;
    for (const pid_t pid : runs_.runs()) {
      // Other calls of the tool are recorded too, so the second word decides what counts as a
      // session.
      const auto words = runs_.run_words(pid);
      started += words.size() >= 2 && words[1] == "start-session" ? 1 : 0;
    }
    return started;
  }

  // A stand-in plugin started outside the app, listening on `port` for a
  // session to `host`.
  base::ChildProcess start_outside(std::uint16_t port, std::string_view host, std::vector<std::string> prefix = {}) {
    base::ChildCommand command;
    const auto plugin = tools_->plugin_path().string();
    // The target, host and port given here come back in the note of an adopted tunnel, so the
    // tests can tell this session from one the app would open.
    const std::string json = R"({"Target":"i-out","DocumentName":"AWS-StartPortForwardingSessionToRemoteHost",)"
                             R"("Parameters":{"host":[")" + std::string(host) +
                             R"("],"portNumber":["5432"],"localPortNumber":[")" + std::to_string(port) + R"("]}})";
    if (prefix.empty()) {
      command.program = plugin;
    } else {
      // With a prefix, the wrapper becomes the program and the plugin its last argument so far.
      // The plugin's own arguments follow in both cases.
      command.program = prefix.front();
      command.args.assign(prefix.begin() + 1, prefix.end());
      command.args.push_back(plugin);
    }
    command.args.insert(command.args.end(),
                        {R"({"SessionId":"outside-1"})", "eu-west-1", "StartSession", "", json, "https://ssm"});
    auto child = base::ChildProcess::spawn(command);
    EXPECT_TRUE(child.has_value());
    // Blocks until the plugin reports its first line, so the port is already taken when the caller
    // goes on. If the output ends early, the comparison below fails.
    auto out = child->take_stdout();
    std::string line;
    char c;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    EXPECT_EQ(line, "listening");
    return std::move(*child);
  }

  static test::AwsForwardTools* tools_;
  base::Runtime runtime_{2, 8};
  test::AwsForwardRuns runs_{tools_->dir()};
  test::TempDir aws_dir_;
  test::ScopedEnv aws_config_{"AWS_CONFIG_FILE", (aws_dir_.path() / "config").string()};
  test::ScopedEnv aws_credentials_{"AWS_SHARED_CREDENTIALS_FILE", (aws_dir_.path() / "credentials").string()};
  // Declared last and so destroyed first, before the runtime whose executor it was given.
  std::unique_ptr<TunnelRuntime> tunnels_;
};

test::AwsForwardTools* TunnelRuntimeTest::tools_ = nullptr;

TEST_F(TunnelRuntimeTest, AWantedTunnelCarriesPostgresAndFollowsTheCatalog) {
  VESK_REQUIRE_POSTGRES(pg);
  const auto port = free_port();
  auto saved = tunnel("plain", port, pg.host, pg.port);
  save({saved});
  sync();
  auto connected = wait_for(in_state("connected"));
  ASSERT_TRUE(connected.has_value());
  EXPECT_EQ(*connected, (TunnelStatus{"tid-1", "connected", std::nullopt, false, std::nullopt, false}));

  // The client connects to the local end of the tunnel, so the answer 42 has to travel through the
  // forward to the database.
  const auto conninfo = "host=127.0.0.1 port=" + std::to_string(port) + " user=" + pg.user +
                        " password=" + pg.password + " dbname=" + pg.database + " connect_timeout=10";
  PGconn* conn = PQconnectdb(conninfo.c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult* result = PQexec(conn, "SELECT 40 + 2");
  ASSERT_EQ(PQresultStatus(result), PGRES_TUPLES_OK);
  EXPECT_STREQ(PQgetvalue(result, 0, 0), "42");
  PQclear(result);
  PQfinish(conn);

  // An identical entry is left alone; a changed one starts over.
  sync();
  EXPECT_EQ(aws_runs(), 1);
  EXPECT_EQ(tunnels_->status_table->find("tid-1")->state, "connected");
  // Only the name changes, not the ports or the target, and that is already enough for a new
  // session.
  saved.config.name = "Main renamed";
  save({saved});
  sync();
  // Read straight after sync, without waiting, to catch the restart before the tunnel is connected
  // again.
  EXPECT_EQ(tunnels_->status_table->find("tid-1")->state, "connecting");
  ASSERT_TRUE(wait_for(in_state("connected")).has_value());
  EXPECT_EQ(aws_runs(), 2);

  saved.wanted = false;
  save({saved});
  sync();
  // A tunnel no longer wanted loses its status row and its running entry; it is not kept as a
  // stopped one.
  EXPECT_FALSE(tunnels_->status_table->find("tid-1").has_value());
  EXPECT_TRUE(tunnels_->running.empty());
}

TEST_F(TunnelRuntimeTest, AnAuthFailureAsksForASignInOnlyWhereOneWouldHelp) {
  test::ScopedEnv start("VESK_TEST_AWS_START", "fail");
  test::ScopedEnv text("VESK_TEST_AWS_STDERR",
                       "An error occurred (AccessDeniedException) when calling the StartSession operation\n");
  struct Case {
    const char* profile;
    // The same refusal is read differently for each profile. A new sign-in does not help plain,
    // which has a fixed key, while corp uses SSO and ghost is not configured at all.
    bool needs_sign_in;
  } cases[] = {{"plain", false}, {"ghost", true}, {"corp", true}};
  for (const auto& c : cases) {
    // Sessions add up over the cases, so each case compares with the count at its own start.
    const int runs_before = aws_runs();
    save({tunnel(c.profile, free_port())});
    sync();
    auto failed = wait_for(in_state("failed"));
    ASSERT_TRUE(failed.has_value()) << c.profile;
    EXPECT_EQ(failed->error, "AWS refused the session Your AWS role needs ssm:StartSession on this instance.");
    EXPECT_EQ(failed->needs_sign_in, c.needs_sign_in) << c.profile;
    EXPECT_FALSE(failed->can_use_outside);
    // No second attempt follows, however short the pause.
    EXPECT_EQ(wait_for(in_state("connecting"), 300ms)->state, "failed") << c.profile;
    EXPECT_EQ(aws_runs(), runs_before + 1) << c.profile;
    // The cases share the id tid-1, so this failure is cleared before the next profile is saved.
    runtime_.block_on(stop_tunnel(*tunnels_, "tid-1"));
  }
}

TEST_F(TunnelRuntimeTest, SixFailedAttemptsAndNoSeventh) {
  test::ScopedEnv start("VESK_TEST_AWS_START", "fail");
  test::ScopedEnv text("VESK_TEST_AWS_STDERR", "An error occurred (TargetNotConnected)\n");
  save({tunnel("plain", free_port())});
  sync();
  // Both conditions are needed: a failed state seen before the sixth session must not end the
  // wait. Unlike a refused role, an instance that is not connected is worth trying again.
  auto given_up = wait_for([this](const Status& s) { return s && s->state == "failed" && aws_runs() == 6; });
  ASSERT_TRUE(given_up.has_value());
  EXPECT_EQ(given_up->state, "failed");
  EXPECT_EQ(given_up->error, "The instance is not connected to Systems Manager Check that the instance is running "
                             "and its SSM agent is online.");
  EXPECT_FALSE(given_up->needs_sign_in);
  EXPECT_EQ(wait_for(in_state("connecting"), 300ms)->state, "failed");
  EXPECT_EQ(aws_runs(), 6);

  // A tick leaves the given-up tunnel alone; stopping removes it.
  sync();
  EXPECT_EQ(aws_runs(), 6);
  runtime_.block_on(stop_tunnel(*tunnels_, "tid-1"));
  EXPECT_FALSE(tunnels_->status_table->find("tid-1").has_value());
}

TEST_F(TunnelRuntimeTest, AForwardThatEndsIsOpenedAgain) {
  // Each forward ends at its second connection; the first is the start's own
  // probe.
  test::ScopedEnv end_after("VESK_TEST_AWS_END_AFTER", "2");
  test::ScopedEnv text("VESK_TEST_AWS_STDERR", "Connection to destination port failed\n");
  const auto port = free_port();
  save({tunnel("plain", port)});
  sync();
  ASSERT_TRUE(wait_for(in_state("connected")).has_value());
  (void)port_accepts(port);
  // Connected alone could still be the state of the first forward, so the wait also asks for a
  // second session. That one has only had its start probe and stays up.
  auto again = wait_for([this](const Status& s) { return s && s->state == "connected" && aws_runs() == 2; });
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->state, "connected");
  // The message of the forward that ended must not linger on the new one.
  EXPECT_EQ(again->error, std::nullopt);
}

TEST_F(TunnelRuntimeTest, APortHeldByAnOutsideSessionCanBeAdoptedOnRequest) {
  const auto port = free_port();
  // This session leads to a different host than the saved tunnel. It can still be adopted, and the
  // note then says where it really goes.
  auto outside = start_outside(port, "other.internal");
  save({tunnel("plain", port)});
  sync();
  auto failed = wait_for(in_state("failed"));
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->can_use_outside);
  EXPECT_FALSE(failed->needs_sign_in);
  EXPECT_TRUE(failed->error->starts_with("Port " + std::to_string(port) + " on this Mac is already in use "))
      << *failed->error;
  // A port in use is not retried: the tunnel stays failed until something is done about it.
  EXPECT_EQ(wait_for(in_state("connecting"), 300ms)->state, "failed");

  const int runs_before = aws_runs();
  auto listener = runtime_.block_on(usable_outside_listener(port));
  ASSERT_TRUE(listener.has_value());
  EXPECT_EQ(listener->pid, outside.pid());
  runtime_.block_on(stop_tunnel(*tunnels_, "tid-1"));
  // The choice is recorded by tunnel id and has to come after the stop, because stopping clears
  // it, as the end of this test shows. The next sync then reads it.
  tunnels_->outside_sessions["tid-1"] = static_cast<std::uint32_t>(outside.pid());
  sync();
  auto adopted = wait_for(in_state("connected"));
  ASSERT_TRUE(adopted.has_value());
  EXPECT_EQ(adopted->note, "Using session-manager (pid " + std::to_string(outside.pid()) +
                               "), which forwards to other.internal:5432 through i-out. It was opened outside VESK.");
  // Adopting uses the session that is already there, so no new one is started.
  EXPECT_EQ(aws_runs(), runs_before);

  // Stopping the tunnel leaves the outside session running.
  runtime_.block_on(stop_tunnel(*tunnels_, "tid-1"));
  EXPECT_TRUE(tunnels_->outside_sessions.empty());
  EXPECT_TRUE(port_accepts(port));
}

TEST_F(TunnelRuntimeTest, AListenerOfAnotherUserIsNeitherOfferedNorAdopted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the listener as nobody";
  const auto port = free_port();
  auto outside =
      start_outside(port, "db.internal", {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  // The port is taken by a plugin just like the one in the test above. Only the user it runs as is
  // different, and that rules it out.
  EXPECT_FALSE(runtime_.block_on(usable_outside_listener(port)).has_value());
  save({tunnel("plain", port)});
  sync();
  auto failed = wait_for(in_state("failed"));
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->can_use_outside);
  EXPECT_TRUE(failed->error->starts_with("Port " + std::to_string(port) + " on this Mac is already in use "));

  // Even a recorded choice of that process does not make it serve.
  runtime_.block_on(stop_tunnel(*tunnels_, "tid-1"));
  tunnels_->outside_sessions["tid-1"] = static_cast<std::uint32_t>(outside.pid());
  sync();
  EXPECT_EQ(wait_for(in_state("failed"))->state, "failed");
}

}  // namespace
}  // namespace vesk::server
