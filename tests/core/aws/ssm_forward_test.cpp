#include "core/aws/forward/ssm_forward.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "base/process/child_process.h"
#include "base/process/process_tree.h"
#include "base/runtime/runtime.h"
#include "core/aws/aws_errors.h"
#include "core/aws/cleanup_threads.h"
#include "core/aws/forward/forward_end.h"
#include "core/aws/forward/local_port.h"
#include "core/aws/own_ssm_sessions.h"
#include "core/aws/ssm_sessions_path.h"
#include "support/aws_forward_tools.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace vesk::core {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;
namespace fs = std::filesystem;

// A free port of 127.0.0.1 at this moment.
std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

bool port_accepts(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

// Reads one line that a started stand-in writes when it listens.
std::string read_line(base::ChildProcess& child, base::UniqueFd& out) {
  // The stream is taken from the child on the first call only; a later call with the same `out`
  // reads on from there.
  if (!out) out = child.take_stdout();
  std::string line;
  // Reading one byte at a time leaves whatever follows the newline in the pipe. The end of the
  // stream also ends the line.
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Target and host are pasted in without escaping, so they must not hold quotes or backslashes. The
// remote port is fixed at 5432, which a matching forward has to ask for.
std::string outside_session_json(std::string_view target, std::string_view host, std::uint16_t local_port) {
  return std::string(R"({"Target":")") + std::string(target) +
         R"(","DocumentName":"AWS-StartPortForwardingSessionToRemoteHost","Parameters":{"host":[")" +
         std::string(host) + R"("],"portNumber":["5432"],"localPortNumber":[")" + std::to_string(local_port) +
         R"("]}})";
}

class SsmForwardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tools_ = new test::AwsForwardTools(VESK_TEST_AWS_BINARY); }
  static void TearDownTestSuite() {
    delete tools_;
    tools_ = nullptr;
  }

  // The path is global to the process. Each case records into its own directory, so entries of one
  // case cannot show up in another.
  void SetUp() override { set_ssm_sessions_path(data_.path() / "ssm-sessions.tsv"); }
  void TearDown() override {
    set_ssm_sessions_path(std::nullopt);
    // The clean-up threads of one case must not run into the next.
    await_aws_cleanup_threads(10s);
  }

  AwsBinaries tools() const { return find_aws_binaries(); }
  fs::path plugin_path() const { return tools_->plugin_path(); }

  // Blocks the calling thread until the forward is open or has failed. The caller owns the handle,
  // and destroying it ends the forward.
  Result<SsmForward> start(const SsmSettings& settings, std::string host = "db.internal", std::uint16_t port = 5432,
                           std::chrono::milliseconds limit = 20s) {
    return runtime_.block_on(start_ssm_forward(limit, tools(), settings, std::move(host), port));
  }

  Words run_words(pid_t pid) const { return runs_.run_words(pid); }
  std::string run_line(pid_t pid, std::size_t index) const {
    const auto lines = runs_.run_lines(pid);
    // A line that was not logged reads as "", so a short log fails a comparison instead of
    // indexing past the end.
    return index < lines.size() ? lines[index] : "";
  }
  pid_t relay_pid(pid_t aws_pid) const { return runs_.relay_pid(aws_pid); }
  std::vector<Words> terminate_runs() const { return runs_.terminate_runs(); }

  // A stand-in plugin started outside the app, listening on `port`.
  base::ChildProcess start_outside(std::vector<std::string> prefix, const std::string& program,
                                   const std::string& json) {
    base::ChildCommand command;
    // With a prefix, its first word is the program that is started, and the real program follows
    // as the last argument of that launcher.
    if (prefix.empty()) {
      command.program = program;
    } else {
      command.program = prefix.front();
      command.args.assign(prefix.begin() + 1, prefix.end());
      command.args.push_back(program);
    }
    // The first JSON object describes the session and holds no ports. The one to match comes
    // later, so a search of the command line has to go past the first "{".
    command.args.insert(command.args.end(), {R"({"SessionId":"outside-1"})", "eu-west-1", "StartSession", "", json,
                                             "https://ssm.eu-west-1.amazonaws.com"});
    auto child = base::ChildProcess::spawn(command);
    EXPECT_TRUE(child.has_value());
    base::UniqueFd out;
    EXPECT_EQ(read_line(*child, out), "listening");
    return std::move(*child);
  }

  static test::AwsForwardTools* tools_;
  base::Runtime runtime_{2, 8};
  test::TempDir data_;
  // Needs `tools_` when the fixture is built; that holds because the suite's set-up runs before
  // the first fixture is constructed.
  test::AwsForwardRuns runs_{tools_->dir()};
};

test::AwsForwardTools* SsmForwardTest::tools_ = nullptr;

TEST_F(SsmForwardTest, ReachesPostgresThroughTheForward) {
  VESK_REQUIRE_POSTGRES(pg);
  auto forward = start({"i-0123", std::nullopt, std::nullopt, std::nullopt}, pg.host, pg.port);
  ASSERT_TRUE(forward.has_value()) << forward.error().message;
  ASSERT_NE(forward->local_port, 0);

  // The address is the local end of the forward and not the server's own, so the answer below has
  // to travel through the tool.
  const auto conninfo = "host=127.0.0.1 port=" + std::to_string(forward->local_port) + " user=" + pg.user +
                        " password=" + pg.password + " dbname=" + pg.database + " connect_timeout=10";
  PGconn* conn = PQconnectdb(conninfo.c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult* result = PQexec(conn, "SELECT 40 + 2");
  ASSERT_EQ(PQresultStatus(result), PGRES_TUPLES_OK);
  // libpq returns values as text, in memory that belongs to the result: compare before PQclear.
  EXPECT_STREQ(PQgetvalue(result, 0, 0), "42");
  PQclear(result);
  PQfinish(conn);
}

TEST_F(SsmForwardTest, RunsTheToolAsAGroupLeaderAndRecordsTheSession) {
  test::ScopedEnv id("VESK_TEST_AWS_SESSION_ID", "s-0abc");
  // The spaces show what is trimmed where. Profile and region reach the tool trimmed, the target
  // is passed on as given, and the entry in the sessions file holds the trimmed target.
  auto forward = start({" i-0123 ", "  dev ", " eu-west-1 ", std::nullopt}, "db.internal", 5432);
  ASSERT_TRUE(forward.has_value()) << forward.error().message;
  const auto port = std::to_string(forward->local_port);
  EXPECT_EQ(run_words(forward->process_group),
            (Words{"ssm", "start-session", "--target", " i-0123 ", "--document-name",
                   "AWS-StartPortForwardingSessionToRemoteHost", "--parameters",
                   R"({"host":["db.internal"],"portNumber":["5432"],"localPortNumber":[")" + port + R"("]})",
                   "--profile", "dev", "--region", "eu-west-1"}));
  // A group id equal to the process's own pid makes it the group's leader. One number then serves
  // as the pid to look up and as the group to signal.
  EXPECT_EQ(run_line(forward->process_group, 0), "pgid=" + std::to_string(forward->process_group));
  EXPECT_EQ(run_line(forward->process_group, 1), "pager=");
  ASSERT_TRUE(forward->child.has_value());
  EXPECT_EQ(forward->child->pid(), forward->process_group);
  EXPECT_EQ(forward->session_id, "s-0abc");
  // The bound tells milliseconds from seconds: a Unix time in seconds would be about a thousand
  // times smaller and fail.
  EXPECT_GT(forward->started_ms, 1700000000000u);
  // The entry names the tool's run as it is, for a later start to find it
  // should this process die.
  const auto aws = static_cast<std::uint32_t>(forward->process_group);
  // A pid alone can be given to another process later. The start time and the executable that go
  // with it tell the two apart.
  const auto identity = base::process_identity(forward->process_group);
  ASSERT_TRUE(identity.has_value());
  // The identity holds the path with links resolved, while the recorded run below also keeps the
  // tool's path as it was found.
  EXPECT_EQ(identity->executable, fs::canonical(tools_->dir() / "aws").string());
  const SsmForwardRun run{aws, *identity, (tools_->dir() / "aws").string(), "dev", "eu-west-1"};
  EXPECT_EQ(read_own_ssm_sessions(),
            (std::vector<OwnSsmSession>{{"s-0abc", std::uint32_t(::getpid()), "i-0123", run}}));

  // A target that reads like an option is joined to its option.
  auto dashed = start({"-i-0", std::nullopt, "  ", std::nullopt});
  ASSERT_TRUE(dashed.has_value()) << dashed.error().message;
  const auto words = run_words(dashed->process_group);
  // Seven words: "ssm", "start-session", the joined target, "--document-name" with its value and
  // "--parameters" with its value. The region of two spaces counts as none and adds no option.
  ASSERT_EQ(words.size(), 7u);
  EXPECT_EQ(words[2], "--target=-i-0");
}

TEST_F(SsmForwardTest, DroppingTheHandleEndsTheGroupAndTheSession) {
  test::ScopedEnv id("VESK_TEST_AWS_SESSION_ID", "s-drop");
  auto started = start({"i-0123", "dev", std::nullopt, std::nullopt});
  ASSERT_TRUE(started.has_value()) << started.error().message;
  const pid_t aws = started->process_group;
  const pid_t relay = relay_pid(aws);
  const auto port = started->local_port;
  ASSERT_GT(relay, 0);
  // The relay shares the tool's group, so a signal to the group reaches both.
  EXPECT_EQ(::getpgid(relay), aws);

  // Moving the handle on leaves nothing behind to stop.
  auto forward = std::make_optional(std::move(*started));
  // Overwriting the variable destroys the handle that was moved from. If that one still owned
  // anything, the forward would stop here and the checks below would fail.
  started = fail(VeskError::other("moved"));
  EXPECT_TRUE(port_accepts(port));
  EXPECT_EQ(read_own_ssm_sessions().size(), 1u);

  forward.reset();
  EXPECT_TRUE(test::ends_within(aws, 10s));
  EXPECT_TRUE(test::ends_within(relay, 10s));
  // The entry has to be gone already, before the clean-up threads are waited for.
  EXPECT_TRUE(read_own_ssm_sessions().empty());
  await_aws_cleanup_threads(10s);
  // The terminate runs on a clean-up thread, so its log can be relied on only after the wait
  // above. It repeats the profile of the start; no region was set, so none is passed.
  EXPECT_EQ(terminate_runs(), (std::vector<Words>{{"ssm", "terminate-session", "--session-id", "s-drop", "--profile", "dev"}}));
  // The port is free for this process's next forward.
  EXPECT_TRUE(reserve_local_port(port));
  release_local_port(port);
}

// Every process of the tool's tree, from the pids the stand-ins logged.
std::vector<pid_t> logged_tree(const test::AwsForwardRuns& runs, pid_t aws) {
  // The tool itself is put in by hand and must not be among the "proc-" files, or the counts would
  // be off by one.
  std::vector<pid_t> pids{aws};
  for (const auto& entry : fs::directory_iterator(runs.log_dir())) {
    const auto name = entry.path().filename().string();
    // "proc-123" gives 123. Names ending in ".tmp" must be skipped: std::stoi stops at the dot, so
    // "proc-123.tmp" would count the same process twice. Directory order is unspecified, so
    // callers may rely on the set of pids but not on their order.
    if (name.starts_with("proc-") && !name.ends_with(".tmp")) pids.push_back(std::stoi(name.substr(5)));
  }
  return pids;
}

TEST_F(SsmForwardTest, DroppingTheHandleEndsEveryProcessOfTheForward) {
  struct Case {
    const char* plugin;
    std::size_t processes;  // the tool's included
  };
  // One SIGTERM to the group is not enough for these: a process that ignores the signal survives
  // it, and one that called setsid is no longer in the group.
  for (const Case& c : {Case{"ignore-term", 2}, Case{"setsid", 2}, Case{"grandchild", 3}}) {
    SCOPED_TRACE(c.plugin);
    // Shadows the need for `runs_`: the expected counts are those of a single case and would not
    // hold if the logs of earlier rounds were added in.
    test::AwsForwardRuns runs(tools_->dir());
    test::ScopedEnv mode("VESK_TEST_AWS_PLUGIN", c.plugin);
    auto forward = start({"i-0123", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(forward.has_value()) << forward.error().message;
    const auto port = forward->local_port;
    // Taken while the forward is up; afterwards the tree can no longer be told from the processes
    // themselves.
    const auto pids = logged_tree(runs, forward->process_group);
    ASSERT_EQ(pids.size(), c.processes);

    // Assigning an error destroys the handle held in the result, which is what drops the forward.
    forward = fail(VeskError::other("dropped"));
    for (const pid_t pid : pids) EXPECT_TRUE(test::ends_within(pid, 60s)) << pid << " outlived the forward";
    EXPECT_FALSE(port_accepts(port));
  }
}

TEST_F(SsmForwardTest, AForwardLeftByAProcessThatDiedIsEndedByTheNextPass) {
  const std::string aws_path = (tools_->dir() / "aws").string();
  // A process that is certainly gone: a reaped child.
  const pid_t gone = ::fork();
  // _exit ends the child without running the exit handlers and destructors copied from the test
  // process.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);

  struct Case {
    const char* name;
    std::uint64_t ticks_off;  // how far the recorded start time is from the run's
    bool ended;
  };
  // Both rounds name a live process. With an offset of 1 the recorded start time is one tick away
  // from the real one, so the pid counts as reused and the process must be spared.
  for (const Case& c : {Case{"the recorded run", 0, true}, Case{"a pid given to another process", 1, false}}) {
    SCOPED_TRACE(c.name);
    base::ChildCommand sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.args = {"600"};
    auto left = base::ChildProcess::spawn(sleeper);
    ASSERT_TRUE(left.has_value());
    auto identity = base::process_identity(left->pid());
    ASSERT_TRUE(identity.has_value());
    // The offset is part of the id, so the terminate runs of the two rounds can be counted apart
    // in the shared log.
    const std::string id = std::string("s-left-") + std::to_string(c.ticks_off);
    // Written by hand, as the dead process would have left it: first an entry with its run and an
    // empty region, then one in the short form of three fields.
    test::write_file(data_.path() / "ssm-sessions.tsv",
                     id + "\t" + std::to_string(gone) + "\ti-1\t" + std::to_string(left->pid()) + "\t" +
                         std::to_string(identity->start_ticks + c.ticks_off) + "\t" + identity->executable + "\t" +
                         aws_path + "\tdev\t\n" + "old\t" + std::to_string(gone) + "\ti-2\n");

    // Any pass will do; the one a role makes at its start is this one.
    end_ssm_forwards_of_gone_processes();
    await_aws_cleanup_threads(60s);
    // The clean-up is over by now, so for the spared process a look without waiting is enough.
    EXPECT_EQ(test::ends_within(left->pid(), c.ended ? 60s : 0s), c.ended);
    // The session is ended at AWS either way, then forgotten; an older line
    // names no run and is only forgotten.
    const auto terminated = terminate_runs();
    EXPECT_EQ(std::count(terminated.begin(), terminated.end(),
                         Words{"ssm", "terminate-session", "--session-id", id, "--profile", "dev"}),
              1);
    // Both entries go in both rounds, whether or not a process was ended.
    EXPECT_EQ(test::read_file(data_.path() / "ssm-sessions.tsv"), "");
  }
}

TEST_F(SsmForwardTest, AToolThatEndsAtOnceGivesItsAwsError) {
  const std::string words = "An error occurred (TargetNotConnected) when calling the StartSession operation: i-0 is not connected.\n";
  test::ScopedEnv mode("VESK_TEST_AWS_START", "fail");
  test::ScopedEnv text("VESK_TEST_AWS_STDERR", words);
  // A fixed port, so that the case can check below that the failed start gave it back.
  const auto port = free_port();
  auto forward = start({"i-0", std::nullopt, std::nullopt, port});
  ASSERT_FALSE(forward.has_value());
  // Worked out from the same words, so this case pins that the tool's error output is passed on
  // and leaves the exact wording to the parser.
  const auto expected = aws_error_from_output(words);
  EXPECT_EQ(forward.error().kind, expected.kind);
  EXPECT_EQ(forward.error().message, expected.message);
  EXPECT_EQ(forward.error().hint, expected.hint);
  EXPECT_EQ(forward.error().detail, expected.detail);
  // Reserving works only if the failed start no longer holds the port; the release then undoes the
  // test's own reservation.
  EXPECT_TRUE(reserve_local_port(port));
  release_local_port(port);
}

TEST_F(SsmForwardTest, APortThatNeverOpensTimesOutAndEndsTheSession) {
  test::ScopedEnv mode("VESK_TEST_AWS_START", "no-listen");
  test::ScopedEnv id("VESK_TEST_AWS_SESSION_ID", "s-late");
  // The tool announces the session as it starts, but the start has to see
  // that line before its time runs out; a second was too short for a tool
  // started on a loaded machine, and the case does not depend on the length.
  auto forward = start({"i-0", std::nullopt, std::nullopt, std::nullopt}, "db.internal", 5432, 5s);
  ASSERT_FALSE(forward.has_value());
  EXPECT_EQ(forward.error().kind, ErrorKind::Unreachable);
  // The number comes from the limit handed to the start, here 5 s.
  EXPECT_EQ(forward.error().message, "The AWS session did not open in 5 s");
  EXPECT_EQ(forward.error().hint, std::nullopt);
  // The session id was read before the time ran out: the session is ended.
  await_aws_cleanup_threads(10s);
  EXPECT_EQ(terminate_runs(), (std::vector<Words>{{"ssm", "terminate-session", "--session-id", "s-late"}}));
  EXPECT_TRUE(read_own_ssm_sessions().empty());
}

TEST_F(SsmForwardTest, WithoutASessionIdLineTheForwardOpensUnrecorded) {
  test::ScopedEnv mode("VESK_TEST_AWS_START", "no-session-id");
  auto forward = start({"i-0", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(forward.has_value()) << forward.error().message;
  EXPECT_EQ(forward->session_id, std::nullopt);
  EXPECT_TRUE(port_accepts(forward->local_port));
  // A missing file and an empty one both mean that nothing was recorded.
  EXPECT_FALSE(fs::exists(data_.path() / "ssm-sessions.tsv") &&
               !test::read_file(data_.path() / "ssm-sessions.tsv").empty());
  const pid_t aws = forward->process_group;
  forward = fail(VeskError::other("dropped"));
  EXPECT_TRUE(test::ends_within(aws, 10s));
  await_aws_cleanup_threads(10s);
  // Without an id there is no session to name to AWS; ending the local processes is all that a
  // drop can do.
  EXPECT_TRUE(terminate_runs().empty());
}

TEST_F(SsmForwardTest, TwoForwardsOfThisProcessNeverShareAPort) {
  // Both starts ask for the same port by number; with no port set, each would be given one of its
  // own.
  const SsmSettings settings{"i-0", std::nullopt, std::nullopt, free_port()};
  auto first = start(settings);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // The first forward's listener is a matching session of the very tool:
  // still it is not taken over, since it ends with its own handle.
  auto second = start(settings);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "Port " + std::to_string(*settings.local_port) + " on this Mac is already in use");
  EXPECT_EQ(second.error().hint, "Another VESK tunnel uses it. Pick another local port.");
  EXPECT_EQ(second.error().detail, "another VESK tunnel holds it");
  // The refused start must leave the forward that holds the port running.
  EXPECT_TRUE(port_accepts(first->local_port));
}

TEST_F(SsmForwardTest, MissingToolsAreNamedAwsFirst) {
  // The path leads nowhere, yet a tool that is set counts as installed. That is why the last start
  // of this case gets as far as launching it.
  const AwsTool tool{"/nonexistent/aws", std::nullopt};
  const SsmSettings settings{"i-0", std::nullopt, std::nullopt, std::nullopt};
  struct Case {
    AwsBinaries tools;
    const char* message;
    const char* hint;
  };
  // The second row has the plugin and the third has the CLI, so each message is seen to follow
  // from the tool that is absent. With both absent, the CLI is named.
  const Case cases[] = {
      {{std::nullopt, std::nullopt}, "The AWS CLI is not installed", "brew install awscli"},
      {{std::nullopt, tool}, "The AWS CLI is not installed", "brew install awscli"},
      {{tool, std::nullopt}, "The Session Manager plugin is not installed", "brew install --cask session-manager-plugin"},
  };
  for (const auto& c : cases) {
    auto forward = runtime_.block_on(start_ssm_forward(20s, c.tools, settings, "db", 5432));
    ASSERT_FALSE(forward.has_value());
    EXPECT_EQ(forward.error().kind, ErrorKind::Other);
    EXPECT_EQ(forward.error().message, c.message);
    EXPECT_EQ(forward.error().hint, c.hint);
  }
  auto unstartable = runtime_.block_on(start_ssm_forward(20s, {tool, tool}, settings, "db", 5432));
  ASSERT_FALSE(unstartable.has_value());
  EXPECT_EQ(unstartable.error().message, "Could not start the AWS CLI");
  EXPECT_TRUE(unstartable.error().detail.has_value());
}

TEST_F(SsmForwardTest, AMatchingOutsideForwardOfTheToolIsUsed) {
  const auto port = free_port();
  // Target and host differ from the request below in spaces and in the letter case of the host,
  // and must still match.
  auto outside = start_outside({}, plugin_path().string(), outside_session_json(" i-out ", "DB.internal", port));
  // Linux keeps at most 15 characters of a process name, which is exactly the length of
  // "session-manager".
  const auto listener = "session-manager (pid " + std::to_string(outside.pid()) + ")";

  auto adopted = start({"i-out", std::nullopt, std::nullopt, port}, " db.INTERNAL ", 5432);
  ASSERT_TRUE(adopted.has_value()) << adopted.error().message << " / " << adopted.error().hint.value_or("");
  EXPECT_EQ(adopted->local_port, port);
  EXPECT_EQ(adopted->outside_pid, outside.pid());
  EXPECT_EQ(adopted->outside_listener, listener);
  // An adopted forward has no child, no group and no session id, so its drop has nothing to stop
  // or to end at AWS.
  EXPECT_FALSE(adopted->child.has_value());
  EXPECT_EQ(adopted->process_group, 0);
  EXPECT_EQ(adopted->session_id, std::nullopt);

  // Elsewhere: refused with where it leads, unless the owner accepted it.
  auto elsewhere = start({"i-out", std::nullopt, std::nullopt, port}, "other.internal", 5432);
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error().hint, listener + " forwards it to DB.internal:5432 through i-out, not to this tunnel's "
                                               "database. Use that session, or pick another local port.");
  // The pid is the owner's consent to that one listener: the same request that was just refused
  // now goes through, although the session leads to another host.
  auto accepted = runtime_.block_on(start_ssm_forward_for_tunnel(
      outside.pid(), 20s, tools(), {"i-out", std::nullopt, std::nullopt, port}, "other.internal", 5432));
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
  EXPECT_EQ(accepted->outside_pid, outside.pid());

  // Dropping an adopted forward leaves the outside process alone; its end is
  // then reported.
  adopted = fail(VeskError::other("dropped"));
  EXPECT_TRUE(port_accepts(port));
  await_aws_cleanup_threads(10s);
  EXPECT_TRUE(terminate_runs().empty());
  // Started while the outside process is alive, so that the watch sees it end.
  auto watch = base::spawn(runtime_.executor(), watch_ssm_forward_end(*accepted));
  // The kill needs the wait after it: a child that has not been reaped remains as a zombie and its
  // pid still exists.
  outside.kill();
  (void)outside.wait();
  auto ended = std::move(watch).join_blocking();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, ErrorKind::Unreachable);
  EXPECT_EQ(ended->message, "The tunnel opened outside VESK ended");
  EXPECT_EQ(ended->hint, "VESK connects again when the port is free or the tunnel is back.");
}

TEST_F(SsmForwardTest, AnOutsideListenerOfAnotherProgramOrUserIsNotUsed) {
  struct Case {
    const char* name;
    std::vector<std::string> prefix;
    std::string program;
    std::string command;  // the name lsof gives the listener
  };
  // The command line asks for the very same target, host and port as the start below, so only the
  // program, or its user, can be the reason for the refusal.
  std::vector<Case> cases{{"another program", {}, VESK_TEST_AWS_BINARY, "vesk_test_aws"}};
  // Changing to another user takes root, so this case is added only then.
  if (::geteuid() == 0) {
    cases.push_back({"another user",
                     {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"},
                     plugin_path().string(),
                     "session-manager"});
  }
  for (const auto& c : cases) {
    const auto port = free_port();
    auto outside = start_outside(c.prefix, c.program, outside_session_json("i-out", "db.internal", port));
    auto forward = start({"i-out", std::nullopt, std::nullopt, port}, "db.internal", 5432);
    ASSERT_FALSE(forward.has_value()) << c.name;
    EXPECT_EQ(forward.error().message, "Port " + std::to_string(port) + " on this Mac is already in use") << c.name;
    EXPECT_EQ(forward.error().hint, c.command + " (pid " + std::to_string(outside.pid()) +
                                        ") is listening on it. Stop it, or pick another local port.")
        << c.name;
  }
}

TEST_F(SsmForwardTest, TheEndOfTheToolIsReportedInTheOwnersWords) {
  const std::string denied = "An error occurred (AccessDeniedException) when calling the StartSession operation\n";
  test::ScopedEnv end_after("VESK_TEST_AWS_END_AFTER", "2");
  // Error output with words in it is translated as an AWS error; output of blanks alone falls back
  // to the general message.
  for (const std::string& words : {denied, std::string(" \n")}) {
    test::ScopedEnv text("VESK_TEST_AWS_STDERR", words);
    {
      // The inner block ends the life of the handle before the wait below, which would otherwise
      // have no clean-up to wait for.
      auto forward = start({"i-0", std::nullopt, std::nullopt, std::nullopt});
      ASSERT_TRUE(forward.has_value()) << forward.error().message;
      // Set up before the connection that ends the tool, so the end happens under watch.
      auto watch = base::spawn(runtime_.executor(), watch_ssm_forward_end(*forward));
      // The start's own probe was the first connection; this one ends it.
      (void)port_accepts(forward->local_port);
      auto ended = std::move(watch).join_blocking();
      ASSERT_TRUE(ended.has_value());
      if (words == denied) {
        EXPECT_EQ(ended->message, aws_error_from_output(denied).message);
      } else {
        EXPECT_EQ(ended->kind, ErrorKind::Unreachable);
        EXPECT_EQ(ended->message, "The AWS session ended");
        EXPECT_EQ(ended->hint, "Connect again to reopen the tunnel.");
      }
    }
    // The dropped forward's clean-up thread copies the environment to start
    // the tool: it must be done before the environment changes again.
    await_aws_cleanup_threads(10s);
  }
}

TEST_F(SsmForwardTest, AHangingTerminateHoldsNeitherTheDropNorTheExitWaitsPastTheirLimits) {
  test::ScopedEnv hang("VESK_TEST_AWS_TERMINATE", "hang");
  auto forward = start({"i-0", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(forward.has_value()) << forward.error().message;
  // The terminate never ends by itself, so a drop that waited for it would
  // not return at all; the minute only turns such a hang into a failure.
  auto dropping = std::async(std::launch::async, [&forward] { forward = fail(VeskError::other("dropped")); });
  EXPECT_EQ(dropping.wait_for(60s), std::future_status::ready) << "the drop waits for the terminate";

  // The waits after a server and after a command, side by side.
  auto timed_wait = [](std::chrono::seconds limit) {
    // The steady clock is not moved by changes of the system time, which could make a wait look
    // too short.
    const auto from = std::chrono::steady_clock::now();
    await_aws_cleanup_threads(limit);
    return std::chrono::steady_clock::now() - from;
  };
  // Run at the same time, the two waits take about 10 s together instead of 15, and neither may
  // return early because of the other.
  auto server = std::async(std::launch::async, timed_wait, 5s);
  auto command = std::async(std::launch::async, timed_wait, 10s);
  // Only lower bounds: a loaded machine may wake a wait late, but returning before its limit would
  // mean that the terminate was taken for finished.
  EXPECT_GE(server.get(), 5s);
  EXPECT_GE(command.get(), 10s);

  // Both waits ended at their limits: the terminate still hangs. Ending it
  // lets the clean-up thread end too.
  std::vector<pid_t> hanging;
  for (const pid_t pid : runs_.runs()) {
    const auto words = run_words(pid);
    // The second word tells the terminate run from the forward's own "start-session" run, which is
    // logged as well.
    if (words.size() >= 2 && words[1] == "terminate-session") hanging.push_back(pid);
  }
  EXPECT_EQ(hanging.size(), 1u);
  for (const pid_t pid : hanging) {
    // Signal 0 delivers nothing and just checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the terminate ended before the waits did";
    ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace vesk::core
