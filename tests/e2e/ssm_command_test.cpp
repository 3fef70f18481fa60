// `vesk ssm` seen from outside, with stand-ins for the `aws` tool and the
// Session Manager plugin: usage errors, the tables of ls, ending sessions,
// a forward held until a signal, and signing in.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/cli_folder.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/aws_forward_tools.h"
#include "support/aws_stand_in.h"
#include "support/files.h"
#include "support/test_servers.h"

namespace {

using vesk::test::CliFolder;
using vesk::test::ProcessResult;
using vesk::test::usage_error_text;

const char* const caller = R"(echo '{"Arn":"arn:aws:iam::111:user/me"}'; exit 0)";
const char* const broken_profile =
    R"(case " $* " in *" --profile broken "*) echo "The config profile (broken) could not be found" >&2; exit 255;; esac
)";

// A data folder the app set up, SSM connections saved in it, and the
// stand-in tools: "aws" answers from scripts, except that "ssm
// start-session" runs the forwarding stand-in, which starts the plugin
// beside it.
class SsmCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.set_up_like_the_app();
    std::filesystem::copy_file(VESK_TEST_AWS_BINARY, aws_.dir() / "aws-forward");
    std::filesystem::copy_file(VESK_TEST_AWS_BINARY, aws_.plugin_path());
    aws_.answer("ssm", "start-session", R"(exec "$here/aws-forward" "$@")");
    aws_.answer("sts", "get-caller-identity", std::string(broken_profile) + caller);
    aws_.answer("ssm", "terminate-session", "echo '{}'; exit 0");
    aws_.answer("sso", "login", "echo 'Successfully logged in'; exit 0");
    set_sessions("[]");
  }

  // What "describe-sessions" answers: the "Sessions" list.
  void set_sessions(const std::string& list) const {
    aws_.answer("ssm", "describe-sessions", "cat <<'EOF'\n{\"Sessions\":" + list + "}\nEOF\nexit 0\n");
  }

  void add(std::vector<std::string> args) const {
    args.insert(args.begin(), "connection");
    const auto added = folder_.run(args);
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }

  void add_ssm_connections(std::uint16_t port = 5432) const {
    add({"add", "postgres://app@127.0.0.1:" + std::to_string(port) + "/reports", "--name", "Reports", "--env", "dev",
         "--ssm-target", "i-0abc", "--aws-profile", "dev", "--aws-region", "eu-west-1"});
    add({"add", "postgres://app@10.1.1.1/old", "--name", "Old", "--env", "qa", "--ssm-target", "i-0def",
         "--aws-profile", "broken", "--aws-region", "us-east-1", "--local-port", "15432"});
  }

  std::map<std::string, std::string> environment() const {
    return {{"VESK_E2E", "1"}, {"VESK_AWS_BIN_DIR", aws_.dir().string()}, {"VESK_TEST_AWS_LOG", log_.path().string()}};
  }

  ProcessResult ssm(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) const {
    args.insert(args.begin(), "ssm");
    auto env = environment();
    env.merge(extra);
    return folder_.run(args, "", env);
  }

  std::unique_ptr<vesk::test::ChildProcess> start_ssm(std::vector<std::string> args,
                                                      std::map<std::string, std::string> extra = {}) const {
    args.insert(args.begin(), "ssm");
    auto env = environment();
    env.merge(extra);
    return std::make_unique<vesk::test::ChildProcess>(folder_.argv(args), folder_.options("", env));
  }

  // The `aws` runs whose first two words are these, each without them.
  std::vector<std::vector<std::string>> runs_of(const std::string& first, const std::string& second) const {
    std::vector<std::vector<std::string>> found;
    for (int run = 1; run <= aws_.runs(); ++run) {
      auto words = aws_.argv(run);
      if (words.size() >= 2 && words[0] == first && words[1] == second) {
        found.emplace_back(words.begin() + 2, words.end());
      }
    }
    return found;
  }

  // Marks a session as started by a live process of the app.
  void record_own_session(const std::string& id, const std::string& target) const {
    vesk::test::write_file(folder_.data() / "ssm-sessions.tsv",
                           id + "\t" + std::to_string(::getpid()) + "\t" + target + "\n");
  }

  CliFolder folder_;
  vesk::test::AwsStandIn aws_;
  vesk::test::TempDir log_;
};

TEST_F(SsmCommand, HelpAndUsageErrorsWithTheirExitCodes) {
  const std::string help = vesk::test::command_help("ssm");
  ASSERT_TRUE(help.starts_with("Usage: vesk ssm <command>\n\n  ls ")) << help;
  ASSERT_TRUE(help.ends_with("opened on that instance as your AWS user.\n")) << help;
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 12);

  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: the help on standard output, exit 0
  };
  const std::vector<Case> cases = {
      {{"help"}, ""},
      {{"-h"}, ""},
      {{"--help", "ls"}, ""},
      {{"--all"}, ""},
      {{"ls", "--bogus"}, "Unknown option --bogus"},
      {{"connect", "x", "--port", "0"}, "--port must be a number from 1 to 65535, got 0"},
      {{"connect", "x", "--port", "70000"}, "--port must be a number from 1 to 65535, got 70000"},
      {{"connect", "x", "--port"}, "--port needs a value"},
      {{"kill", "x", "--profile"}, "--profile needs a value"},
      {{"Ls"}, "Unknown command Ls"},
      {{"frob", "x"}, "Unknown command frob"},
  };
  for (const auto& c : cases) {
    const ProcessResult result = ssm(c.args);
    SCOPED_TRACE(c.args.back());
    vesk::test::expect_help_or_usage_error(result, c.error, help);
  }

  // The name is looked at only once the data is open.
  CliFolder empty;
  std::vector<std::string> argv = empty.argv({"ssm", "connect"});
  const auto unset = vesk::test::run_process(argv, empty.options());
  EXPECT_EQ(unset.exit_code, 2);
  EXPECT_EQ(unset.err, "VESK needs setting up. Open the app once, then try again.\n");
  for (const std::string command : {"connect", "restart", "kill", "login"}) {
    const auto result = ssm({command});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, usage_error_text(command + " needs a connection name", help));
  }
  EXPECT_EQ(aws_.runs(), 0);
}

TEST_F(SsmCommand, LsShowsTheConnectionsTheSessionsAndEachFailingProfile) {
  add({"add", "postgres://app@127.0.0.1/plain", "--name", "Plain"});
  auto listed = ssm({"ls"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, "No saved connection uses AWS SSM.\n");
  EXPECT_EQ(aws_.runs(), 0);

  add_ssm_connections();
  const auto started = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch() - std::chrono::minutes(210))
                           .count();
  set_sessions(R"([{"SessionId":"sess-own","Target":"i-0abc","Status":"Connected","StartDate":)" +
               std::to_string(started) +
               R"(},{"SessionId":"sess-foreign","Target":"i-0abc","Status":"Connected"},)"
               R"({"SessionId":"sess-other","Target":"i-9","Status":"Connecting"}])");
  const std::string connections =
      "NAME     ENV  INSTANCE  PROFILE  REGION     PORT\n"
      "Reports  dev  i-0abc    dev      eu-west-1  auto\n"
      "Old      qa   i-0def    broken   us-east-1  15432\n"
      "\n"
      "Open AWS sessions\n";
  listed = ssm({"ls"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.out, connections +
                            "SESSION       INSTANCE  STATUS      STARTED     CONNECTION\n"
                            "sess-own      i-0abc    Connected   3h 30m ago  Reports\n"
                            "sess-foreign  i-0abc    Connected   -           Reports\n"
                            "sess-other    i-9       Connecting  -\n"
                            "Profile broken: No AWS profile named broken. us-east-1\n");

  set_sessions("[]");
  listed = ssm({"ls"});
  EXPECT_EQ(listed.out, connections + "Profile broken: No AWS profile named broken. us-east-1\n");

  // Every profile failing: no sessions table and no "No open AWS sessions.".
  aws_.answer("sts", "get-caller-identity", std::string(broken_profile) + "echo 'ExpiredToken' >&2; exit 255\n");
  listed = ssm({"ls"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, connections +
                            "Profile dev: Your AWS sign-in has expired. eu-west-1\n"
                            "Profile broken: No AWS profile named broken. us-east-1\n");

  aws_.answer("sts", "get-caller-identity", caller);
  listed = ssm({"ls"});
  EXPECT_EQ(listed.out, connections + "No open AWS sessions.\n");
}

TEST_F(SsmCommand, KillEndsTheAppsOwnSessionsAndWithAllTheOthersToo) {
  add_ssm_connections();
  set_sessions(R"([{"SessionId":"sess-foreign","Target":"i-0abc","Status":"Connected"},)"
               R"({"SessionId":"sess-own","Target":"i-0abc","Status":"Connected"},)"
               R"({"SessionId":"sess-other","Target":"i-9","Status":"Connected"}])");
  record_own_session("sess-own", "i-0abc");

  auto killed = ssm({"kill", "reports"});
  EXPECT_EQ(killed.exit_code, 0) << killed.err;
  EXPECT_EQ(killed.out,
            "Ended sess-own\n"
            "Left 1 session VESK did not start on i-0abc (another tool's). vesk ssm kill Reports --all ends "
            "them too.\n");
  using Words = std::vector<std::string>;
  EXPECT_EQ(runs_of("ssm", "terminate-session"),
            (std::vector<Words>{{"--session-id", "sess-own", "--profile", "dev", "--region", "eu-west-1", "--output",
                                 "json"}}));

  killed = ssm({"kill", "Rep", "--all"});
  EXPECT_EQ(killed.exit_code, 0) << killed.err;
  EXPECT_EQ(killed.out,
            "Ending every session your AWS user has on i-0abc, including any another tool opened:\n"
            "Ended sess-foreign\n"
            "Ended sess-own\n");

  // Not a connection's name: a session id, with the first SSM connection's
  // profile and region unless given.
  killed = ssm({"kill", "sess-other"});
  EXPECT_EQ(killed.exit_code, 0) << killed.err;
  EXPECT_EQ(killed.out, "Ended sess-other\n");
  EXPECT_EQ(runs_of("ssm", "terminate-session").back(),
            (Words{"--session-id", "sess-other", "--profile", "dev", "--region", "eu-west-1", "--output", "json"}));
  killed = ssm({"kill", "sess-other", "--profile", "ops", "--region", "ap-south-1"});
  EXPECT_EQ(killed.exit_code, 0) << killed.err;
  EXPECT_EQ(runs_of("ssm", "terminate-session").back(),
            (Words{"--session-id", "sess-other", "--profile", "ops", "--region", "ap-south-1", "--output", "json"}));

  const auto terminated = runs_of("ssm", "terminate-session").size();
  killed = ssm({"kill", "sess-gone"});
  EXPECT_EQ(killed.exit_code, 1);
  EXPECT_EQ(killed.out, "");
  EXPECT_EQ(killed.err, "That AWS session is not running, or it is not yours. Refresh the list.\n");
  // A failure for the connection's profile is the command's failure.
  killed = ssm({"kill", "old"});
  EXPECT_EQ(killed.exit_code, 1);
  EXPECT_TRUE(killed.err.starts_with("No AWS profile named broken. ")) << killed.err;
  EXPECT_EQ(runs_of("ssm", "terminate-session").size(), terminated);
}

TEST_F(SsmCommand, ConnectHoldsAForwardThatPsqlReachesUntilInterrupted) {
  VESK_REQUIRE_POSTGRES(pg);
  add_ssm_connections(pg.port);
  set_sessions(R"([{"SessionId":"sess-own","Target":"i-0abc","Status":"Connected"},)"
               R"({"SessionId":"sess-foreign","Target":"i-0abc","Status":"Connected"}])");
  record_own_session("sess-own", "i-0abc");

  // restart: the app's own session ends first, then the forward opens.
  auto held = start_ssm({"restart", "reports"}, {{"VESK_TEST_AWS_SESSION_ID", "sess-new"}});
  EXPECT_EQ(held->read_line(), "Ended sess-own");
  EXPECT_EQ(held->read_line(), "Left 1 session VESK did not start on i-0abc (another tool's). vesk ssm kill "
                               "Reports --all ends them too.");
  const auto line = held->read_line(std::chrono::seconds(60));
  ASSERT_TRUE(line);
  std::smatch found;
  const std::regex opened("Reports: 127\\.0\\.0\\.1:([0-9]+) to 127\\.0\\.0\\.1:" + std::to_string(pg.port) +
                          " through i-0abc \\(session sess-new\\)\\. Ctrl-C to stop\\.");
  ASSERT_TRUE(std::regex_match(*line, found, opened)) << *line;

  vesk::test::ProcessOptions psql_env;
  psql_env.env = {{"PATH", "/usr/bin:/bin"}, {"PGPASSWORD", pg.password}, {"PGCONNECT_TIMEOUT", "10"}};
  const auto psql = vesk::test::run_process({"/usr/bin/psql", "-h", "127.0.0.1", "-p", found[1].str(), "-U", pg.user,
                                             "-d", pg.database, "-tAc", "select 40 + 2"},
                                            psql_env);
  EXPECT_EQ(psql.exit_code, 0) << psql.err;
  EXPECT_EQ(psql.out, "42\n");

  held->signal(SIGINT);
  const auto ended = held->wait(std::chrono::seconds(30));
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_EQ(ended.out, "Stopped.\n");
  EXPECT_EQ(ended.err, "");
  // The process waited for the forward's session to be ended at AWS.
  const auto terminated = runs_of("ssm", "terminate-session");
  ASSERT_EQ(terminated.size(), 2u);
  EXPECT_EQ(terminated[0].at(1), "sess-own");
  EXPECT_EQ(terminated[1].at(1), "sess-new");
}

void clear_folder(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove(entry.path());
}

TEST_F(SsmCommand, NoProcessOfTheForwardOutlivesItsEndOrAKilledCommand) {
  add_ssm_connections();
  const std::regex opened("Reports: 127\\.0\\.0\\.1:[0-9]+ to .*\\. Ctrl-C to stop\\.");
  // A plugin that ignores SIGTERM, leaves the tool's group, or leaves a
  // helper behind through a parent that ended: each would otherwise go on
  // holding the port after "Stopped.".
  for (const std::string plugin : {"ignore-term", "setsid", "grandchild"}) {
    SCOPED_TRACE(plugin);
    clear_folder(log_.path());
    auto held = start_ssm({"connect", "reports"}, {{"VESK_TEST_AWS_PLUGIN", plugin}});
    const auto line = held->read_line(std::chrono::seconds(60));
    ASSERT_TRUE(line && std::regex_match(*line, opened)) << line.value_or("(none)");
    const auto pids = vesk::test::logged_forward_processes(log_.path());
    ASSERT_EQ(pids.size(), plugin == "grandchild" ? 3u : 2u);

    held->signal(SIGINT);
    const auto ended = held->wait(std::chrono::seconds(60));
    EXPECT_EQ(ended.out, "Stopped.\n");
    for (const pid_t pid : pids) EXPECT_TRUE(vesk::test::ends_within(pid, std::chrono::seconds(60))) << pid;
  }

  // Killed outright, the command can end nothing: the next start of any
  // role ends what it left, and the session at AWS too.
  clear_folder(log_.path());
  auto killed = start_ssm({"connect", "reports"},
                          {{"VESK_TEST_AWS_PLUGIN", "grandchild"}, {"VESK_TEST_AWS_SESSION_ID", "sess-left"}});
  const auto line = killed->read_line(std::chrono::seconds(60));
  ASSERT_TRUE(line && std::regex_match(*line, opened)) << line.value_or("(none)");
  const auto pids = vesk::test::logged_forward_processes(log_.path());
  killed->signal(SIGKILL);
  (void)killed->wait(std::chrono::seconds(60));
  for (const pid_t pid : pids) EXPECT_FALSE(vesk::test::ends_within(pid, std::chrono::milliseconds(0))) << pid;

  const auto next = folder_.run({"connection", "list"});
  EXPECT_EQ(next.exit_code, 0) << next.err;
  for (const pid_t pid : pids) EXPECT_TRUE(vesk::test::ends_within(pid, std::chrono::seconds(60))) << pid;
  // The command waits a bounded time for the session's end at AWS; a
  // loaded machine may need longer.
  const auto ended_left = [this] {
    const auto terminated = runs_of("ssm", "terminate-session");
    return std::count_if(terminated.begin(), terminated.end(),
                         [](const std::vector<std::string>& words) { return words.at(1) == "sess-left"; });
  };
  for (int look = 0; look < 600 && ended_left() == 0; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(ended_left(), 1);
  EXPECT_EQ(vesk::test::read_file(folder_.data() / "ssm-sessions.tsv"), "");
}

TEST_F(SsmCommand, AUiServerKilledWithAForwardOpenIsCleanedUpByTheNextCommand) {
  VESK_REQUIRE_POSTGRES(pg);
  add({"add", "postgres://" + pg.user + ":" + pg.password + "@127.0.0.1:" + std::to_string(pg.port) + "/" + pg.database,
       "--name", "Reports", "--ssm-target", "i-0abc", "--aws-profile", "dev", "--aws-region", "eu-west-1"});
  clear_folder(log_.path());
  auto options = folder_.options();
  for (const auto& [name, value] : environment()) options.env[name] = value;
  options.env["VESK_TEST_AWS_PLUGIN"] = "ignore-term";
  options.env["VESK_TEST_AWS_SESSION_ID"] = "sess-server";
  vesk::test::UiServerProcess server(folder_.data(), vesk::test::server_command(folder_.data()), options);
  vesk::test::WsRequests ws(server.port());
  const auto listed = ws.ask("listConnections");
  ASSERT_TRUE(listed.result) << listed.error;
  const auto& items = vesk::test::member(*listed.result, "items");
  ASSERT_TRUE(items.is_array() && items.as_array().size() == 1u) << listed.text;
  const std::string id = vesk::base::json::to_string(vesk::test::member(items.as_array()[0], "id"));
  const auto connected = ws.ask("connect", R"({"id":)" + id + "}");
  ASSERT_TRUE(connected.result) << connected.error;
  const auto pids = vesk::test::logged_forward_processes(log_.path());
  ASSERT_EQ(pids.size(), 2u);

  server.stop(SIGKILL);
  for (const pid_t pid : pids) EXPECT_FALSE(vesk::test::ends_within(pid, std::chrono::milliseconds(0))) << pid;

  const auto next = folder_.run({"connection", "list"});
  EXPECT_EQ(next.exit_code, 0) << next.err;
  for (const pid_t pid : pids) EXPECT_TRUE(vesk::test::ends_within(pid, std::chrono::seconds(60))) << pid;
  const auto ended = [this] {
    const auto terminated = runs_of("ssm", "terminate-session");
    return std::count_if(terminated.begin(), terminated.end(),
                         [](const std::vector<std::string>& words) { return words.at(1) == "sess-server"; });
  };
  for (int look = 0; look < 600 && ended() == 0; ++look) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ended(), 1);
}

TEST_F(SsmCommand, ConnectFailuresNameTheirCause) {
  add_ssm_connections();
  add({"add", "postgres://app@127.0.0.1/plain", "--name", "Plain"});

  auto expired = ssm({"connect", "Reports"}, {{"VESK_TEST_AWS_START", "fail"},
                                              {"VESK_TEST_AWS_STDERR", "Error: Token has expired and refresh failed"}});
  EXPECT_EQ(expired.exit_code, 1);
  EXPECT_EQ(expired.out, "");
  EXPECT_EQ(expired.err,
            "Your AWS sign-in has expired. Sign in with AWS, then try again.\nRun: vesk ssm login Reports\n");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"connect", "plain"}, "Plain has no AWS SSM tunnel. Set one in the connection's details.\n"},
      {{"login", "nope"}, "No single connection matches nope.\nSSM connections: Reports, Old\n"},
      // A blank name begins every name: several match.
      {{"restart", " "}, "No single connection matches  .\nSSM connections: Reports, Old\n"},
  };
  for (const auto& c : cases) {
    const auto result = ssm(c.args);
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }

  const auto login = ssm({"login", "reports"});
  EXPECT_EQ(login.exit_code, 0) << login.err;
  EXPECT_EQ(login.out, "Signed in.\n");
  EXPECT_EQ(runs_of("sso", "login"), (std::vector<std::vector<std::string>>{{"--profile", "dev"}}));
}

TEST_F(SsmCommand, WatchRepeatsTheListUntilTerminated) {
  add_ssm_connections();
  auto watching = start_ssm({"watch"});
  for (const std::string expected : {"NAME     ENV  INSTANCE  PROFILE  REGION     PORT",
                                     "Reports  dev  i-0abc    dev      eu-west-1  auto"}) {
    EXPECT_EQ(watching->read_line(), expected);
  }
  // The first pass has asked AWS once it reaches its last line.
  for (std::optional<std::string> line; (line = watching->read_line()) && !line->starts_with("Profile broken");) {
  }
  watching->signal(SIGTERM);
  const auto ended = watching->wait(std::chrono::seconds(30));
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  // Standard output is not a terminal: no screen codes.
  EXPECT_EQ(ended.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(ended.err, "");
}

}  // namespace
