// A child's standard input from a descriptor of ours, and the end seen
// without reaping, after which the group of a leader that has exited can
// still be killed: its pid, and so its group id, stays reserved until the
// reap.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include "base/process/child_exit.h"
#include "base/process/child_process.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

ChildCommand shell(std::string script) { return {"/bin/sh", {"-c", std::move(script)}, {}}; }

TEST(ChildEnd, StandardInputComesFromTheGivenDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  ASSERT_EQ(::write(write_end.get(), "from us\n", 8), 8);
  write_end.reset();
  auto command = shell("read line; [ \"$line\" = 'from us' ] && exit 4; exit 1");
  command.input_fd = read_end.get();
  auto child = ChildProcess::spawn(command);
  ASSERT_TRUE(child.has_value());
  read_end.reset();
  Runtime runtime(1, 1);
  auto status = runtime.block_on(wait_for_exit(*child));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (ExitStatus{4, 0}));
}

TEST(ChildEnd, AnEndedLeaderStaysUnreapedUntilItsGroupIsKilled) {
  // The leader leaves a grandchild in its group and exits.
  auto command = shell("sleep 60 & echo $!; exit 3");
  command.new_process_group = true;
  command.err = ChildStream::Null;
  auto leader = ChildProcess::spawn(command);
  ASSERT_TRUE(leader.has_value());
  UniqueFd out = leader->take_stdout();
  std::string line;
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  const pid_t grandchild = std::stoi(line);
  const int watch = static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0));
  ASSERT_GE(watch, 0);

  Runtime runtime(1, 1);
  auto status = runtime.block_on(wait_for_end_unreaped(*leader));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (ExitStatus{3, 0}));
  // Not reaped: its pid still names it, a zombie.
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(leader->pid()), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, leader->pid());

  leader->kill_group();
  pollfd ended{watch, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 10000), 1);
  ::close(watch);
  auto reaped = leader->wait();
  ASSERT_TRUE(reaped.has_value());
  EXPECT_EQ(*reaped, (ExitStatus{3, 0}));
  // Once reaped, the group is never signalled again.
  leader->kill_group();
}

TEST(ChildEnd, AChildStartedToEndWithItsParentRunsAsAnyOtherUntilThen) {
  auto command = shell("read line; echo \"got $line\"; exit 5");
  command.end_with_parent = true;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  ASSERT_EQ(::write(write_end.get(), "x\n", 2), 2);
  write_end.reset();
  command.input_fd = read_end.get();
  auto child = ChildProcess::spawn(command);
  ASSERT_TRUE(child.has_value());
  read_end.reset();
  UniqueFd out = child->take_stdout();
  std::string text;
  char c;
  while (::read(out.get(), &c, 1) == 1) text.push_back(c);
  EXPECT_EQ(text, "got x\n");
  EXPECT_EQ(child->wait(), (ExitStatus{5, 0}));

  ChildCommand missing{"/nonexistent/program", {}, {}};
  missing.end_with_parent = true;
  auto failed = ChildProcess::spawn(missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), std::errc::no_such_file_or_directory);
}

TEST(ChildEnd, AChildStartedToEndWithItsParentEndsWhenTheStartingThreadDoes) {
  // The thread's end is what the kernel watches; the app's end ends every
  // thread, so this is the app's end made small.
  auto command = shell("exec sleep 600");
  command.end_with_parent = true;
  command.new_process_group = true;
  std::optional<ChildProcess> child;
  std::thread starter([&] {
    auto spawned = ChildProcess::spawn(command);
    if (spawned) child.emplace(std::move(*spawned));
  });
  starter.join();
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->wait(), (ExitStatus{-1, SIGKILL}));
}

}  // namespace
}  // namespace vesk::base
