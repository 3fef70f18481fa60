#include "base/process/child_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "base/process/child_exit.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

using namespace std::chrono_literals;

ChildCommand shell(std::string script) { return {"/bin/sh", {"-c", std::move(script)}, {}}; }

std::string read_line(UniqueFd& fd) {
  std::string line;
  char c;
  while (::read(fd.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

TEST(ChildProcessGroup, ANewGroupIsLedByTheChildAndSignalledAsOne) {
  auto inherited = ChildProcess::spawn(shell("exit 0"));
  ASSERT_TRUE(inherited.has_value());
  EXPECT_EQ(::getpgid(inherited->pid()), ::getpgrp());

  // The shell starts a grandchild and reports its pid; a signal to the group
  // reaches both, which the shell's own end alone would not do.
  auto command = shell("sleep 60 & echo $!; wait");
  command.new_process_group = true;
  auto leader = ChildProcess::spawn(command);
  ASSERT_TRUE(leader.has_value());
  auto out = leader->take_stdout();
  const pid_t grandchild = std::stoi(read_line(out));
  EXPECT_EQ(::getpgid(leader->pid()), leader->pid());
  EXPECT_EQ(::getpgid(grandchild), leader->pid());

  // Watched through a pidfd: it is not our child, so it cannot be waited for.
  const int grandchild_watch = static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0));
  ASSERT_GE(grandchild_watch, 0);

  Runtime runtime(1, 1);
  ASSERT_EQ(::killpg(leader->pid(), SIGTERM), 0);
  auto status = runtime.block_on(wait_for_exit(*leader));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGTERM);
  // The grandchild got the same signal, long before its sleep would end.
  pollfd ended{grandchild_watch, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 10000), 1);
  ::close(grandchild_watch);

  // Reaped: a second wait answers at once.
  auto again = runtime.block_on(wait_for_exit(*leader));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), std::make_error_code(std::errc::no_child_process));
}

TEST(ChildProcessGroup, WaitForExitGivesTheStatusOfAChildThatEndsLater) {
  Runtime runtime(1, 1);
  auto child = ChildProcess::spawn(shell("read line; exit 7"));
  ASSERT_TRUE(child.has_value());
  // Standard input is the null device, so `read` ends at once.
  auto status = runtime.block_on(wait_for_exit(*child));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (ExitStatus{7, 0}));
}

}  // namespace
}  // namespace vesk::base
