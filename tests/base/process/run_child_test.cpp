/*
 * Runs small shell scripts through run_child and run_child_blocking and checks the output, the
 * exit status and each kind of error. The run helper drives the coroutine on an io_context of its
 * own and gives back its result. Tests that end a child early learn its pid through a FIFO and
 * then use process_gone to check that it was both killed and reaped. That FIFO needs a reader and
 * a writer at the same time, so where run blocks the test's thread, a second thread does the
 * reading.
 */
#include "base/process/run_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/task.h"
#include "base/runtime/runtime.h"

#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::base {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

ChildCommand shell(std::string script) { return {"/bin/sh", {"-c", std::move(script)}, {}}; }

// The context's run() returns once no work is left, by which time the completion handler has
// filled `result`. An exception from the coroutine is rethrown in the handler and leaves through
// context.run() into the test.
ChildRunResult run(ChildCommand command, std::chrono::milliseconds limit = 10s) {
  asio::io_context context;
  std::optional<ChildRunResult> result;
  asio::co_spawn(context, run_child(std::move(command), limit), [&](std::exception_ptr error, ChildRunResult value) {
    if (error) std::rethrow_exception(error);
    result.emplace(std::move(value));
  });
  context.run();
  return std::move(*result);
}

// Signal 0 delivers nothing and only checks that the pid exists. A killed child that is not yet
// reaped still has its pid, so ESRCH proves the reaping too.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Reads a process id that a stand-in writes into a FIFO; the open blocks
// until the stand-in has started.
pid_t read_pid_from(const std::filesystem::path& fifo) {
  const int fd = ::open(fifo.c_str(), O_RDONLY);
  char buffer[32] = {};
  // Reading one byte less than the buffer holds keeps a terminating zero for atoi, which stops at
  // the newline that echo adds.
  const auto n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  return n > 0 ? static_cast<pid_t>(std::atoi(buffer)) : -1;
}

TEST(RunChild, KeepsTheStreamsApartAndReportsTheExit) {
  auto result = run(shell("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->out, "out");
  EXPECT_EQ(result->err, "err");
  EXPECT_EQ(result->status, (ExitStatus{3, 0}));
  EXPECT_FALSE(result->status.success());

  // The shell signals itself. An end by signal has -1 as its exit code and the signal's number
  // beside it.
  auto killed = run(shell("kill -TERM $$"));
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->status, (ExitStatus{-1, SIGTERM}));
}

TEST(RunChild, ReadsBothStreamsAtOnceSoLargeOutputNeverStalls) {
  // Each stream far beyond a pipe's buffer: read one after the other, the
  // child would block on the second while we wait on the first.
  const auto script = "head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2";
  auto result = run(shell(script));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->out.size(), 1048576u);
  EXPECT_EQ(result->err.size(), 2u * 1048576u);
  EXPECT_TRUE(result->status.success());

  auto blocking = run_child_blocking(shell(script), 10s);
  ASSERT_TRUE(blocking.has_value());
  EXPECT_EQ(blocking->out.size(), 1048576u);
  EXPECT_EQ(blocking->err.size(), 2u * 1048576u);
}

TEST(RunChild, AppliesEnvironmentChangesAndGivesNoInput) {
  ::setenv("VESK_TEST_KEPT", "kept", 1);
  ::setenv("VESK_TEST_REMOVED", "there", 1);
  // `${VAR-unset}` gives "unset" only for a variable that does not exist. One that was merely
  // emptied would print nothing, so this tells removal from clearing.
  auto command = shell("printf '%s|%s|%s|' \"$VESK_TEST_KEPT\" \"${VESK_TEST_REMOVED-unset}\" \"$VESK_TEST_SET\"; cat");
  // VESK_TEST_SET is listed twice, first empty and then "set"; the later entry must win.
  command.env = {{"VESK_TEST_REMOVED", std::nullopt}, {"VESK_TEST_SET", ""}, {"VESK_TEST_SET", "set"}};
  auto result = run(command);
  ::unsetenv("VESK_TEST_KEPT");
  ::unsetenv("VESK_TEST_REMOVED");
  ASSERT_TRUE(result.has_value());
  // `cat` ends at once: standard input is the null device, never our terminal.
  EXPECT_EQ(result->out, "kept|unset|set|");
}

TEST(RunChild, NullOutputsReadAsEmpty) {
  auto command = shell("echo out; echo err >&2");
  command.out = ChildStream::Null;
  command.err = ChildStream::Null;
  auto result = run(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->out, "");
  EXPECT_EQ(result->err, "");
}

TEST(RunChild, AProgramThatCannotStartIsAStartError) {
  test::TempDir dir;
  test::write_file(dir.path() / "not-executable", "#!/bin/sh\n");
  for (const auto& program : {dir.path() / "missing", dir.path() / "not-executable"}) {
    auto result = run({program.string(), {}, {}});
    ASSERT_FALSE(result.has_value()) << program;
    EXPECT_EQ(result.error().kind, ChildRunError::Kind::Start);
    EXPECT_TRUE(result.error().code) << program;
  }
}

TEST(RunChild, TheDeadlineKillsAndReapsTheChild) {
  test::TempDir dir;
  const auto fifo = dir.path() / "pid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  pid_t pid = -1;
  std::thread reader([&] { pid = read_pid_from(fifo); });
  // `exec` puts sleep in the shell's place under the same pid, so the pid written to the FIFO is
  // that of the process the deadline must kill.
  auto result = run(shell("echo $$ > '" + fifo.string() + "'; exec sleep 30"), 300ms);
  // The join comes before `pid` is read, as the reader thread writes it without a lock.
  reader.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ChildRunError::Kind::Deadline);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_gone(pid));
}

TEST(RunChild, AStreamPastItsLimitStopsTheReadingAndKillsTheChild) {
  test::TempDir dir;
  const auto fifo = dir.path() / "pid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string script;
    bool on_stderr;
  };
  const Case cases[] = {
      {"standard output", "exec cat /dev/zero", false},
      {"standard error", "exec cat /dev/zero >&2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = -1;
    std::thread reader([&] { pid = read_pid_from(fifo); });
    asio::io_context context;
    std::optional<ChildRunResult> result;
    // The limits differ, 1000 bytes for standard output and 2000 for standard error, so the
    // reported limit shows which one was applied. The 120 s deadline is far enough away that the
    // endless output is what ends the run.
    asio::co_spawn(context,
                   run_child(shell("echo $$ > '" + fifo.string() + "'; " + c.script), 120s, {1000, 2000}),
                   [&](std::exception_ptr error, ChildRunResult value) {
                     if (error) std::rethrow_exception(error);
                     result.emplace(std::move(value));
                   });
    context.run();
    reader.join();
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().kind, ChildRunError::Kind::TooLarge);
    EXPECT_EQ(result->error().on_stderr, c.on_stderr);
    EXPECT_EQ(result->error().limit, c.on_stderr ? 2000u : 1000u);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_gone(pid));
  }
  // Exactly at the limit is still an answer.
  asio::io_context context;
  std::optional<ChildRunResult> result;
  // 1000 bytes against a limit of 1000 must pass; only more than the limit is TooLarge.
  asio::co_spawn(context, run_child(shell("head -c 1000 /dev/zero"), 120s, {1000, 1000}),
                 [&](std::exception_ptr, ChildRunResult value) { result.emplace(std::move(value)); });
  context.run();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->out.size(), 1000u);
}

TEST(RunChild, AbortingTheTaskKillsTheChild) {
  test::TempDir dir;
  const auto fifo = dir.path() / "pid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Runtime runtime(1, 1);
  auto run = run_child(shell("echo $$ > '" + fifo.string() + "'; exec sleep 30"), 30s);
  AbortOnDrop<ChildRunResult> task(spawn(runtime.executor(), std::move(run)));
  // This returns only after the shell has written its pid, so the abort meets a child that is
  // already running.
  const pid_t pid = read_pid_from(fifo);
  task.abort();
  // The pid is checked right after the join, so the child must be killed and reaped by the time
  // the aborted task counts as joined.
  auto joined = runtime.block_on(std::move(task).join());
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().kind, JoinError::Kind::Aborted);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_gone(pid));
}

TEST(ChildProcess, DroppingAChildKillsAndReapsIt) {
  auto child = ChildProcess::spawn({"/bin/sleep", {"30"}, {}});
  ASSERT_TRUE(child.has_value());
  const pid_t pid = child->pid();
  // The outer value says that the check itself worked; the empty inner one says that the child is
  // still running.
  EXPECT_FALSE(child->try_wait().value().has_value());
  // Assigning the new child drops the sleeping one. The next line expects its pid to be gone
  // already, so the drop has to wait for the reaping.
  child = ChildProcess::spawn({"/bin/true", {}, {}});
  EXPECT_TRUE(process_gone(pid));
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

}  // namespace
}  // namespace vesk::base
