#include "base/process/detached_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace vesk::base {
namespace {

TEST(DetachedStartTest, AProgramThatCannotStartIsAFailureOfTheStart) {
  ChildCommand command;
  command.program = "/nonexistent/program";
  auto started = start_detached(command);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), std::errc::no_such_file_or_directory);
}

// The started program writes what it sees into a file: it lives in its own
// process group, and it is not the caller's child, so nothing is left here
// to reap.
TEST(DetachedStartTest, TheProgramRunsInItsOwnGroupAndIsNoChildOfTheCaller) {
  test::TempDir dir;
  const auto report = dir.path() / "report";
  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
  ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", "echo $(ps -o pgid= -p $$) $$ > \"$1\"", "sh",
                  report.string()};
  command.new_process_group = true;
  ASSERT_TRUE(start_detached(command));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  std::ifstream in(report);  // opens once the program opens its end
  std::string group, pid;
  ASSERT_TRUE(in >> group >> pid);
  EXPECT_EQ(group, pid);
}

}  // namespace
}  // namespace vesk::base
