// The instance lock between two holders, and the pid its file gives.

#include "server/startup/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using vesk::server::LockOutcome;
using vesk::server::parse_lock_pid;
using vesk::server::take_instance_lock;

// Tests the pid text on its own, then the lock itself in temporary folders. A lock lasts as long
// as the file in its outcome is held, so one process can play several holders in turn.
TEST(InstanceLock, PidText) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> pid;
  };
  // Blanks around the number and one sign are accepted. 2147483648 is one past the largest signed
  // 32-bit value and gives no pid instead of a wrapped one.
  const Case cases[] = {{"4242", 4242}, {" 4242\n", 4242}, {"+17", 17},       {"-3", -3},  {"abc", {}},
                        {"", {}},       {"42 x", {}},      {"2147483648", {}}, {"+-1", {}}, {"\t\n", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_lock_pid(c.text), c.pid);
  }
}

TEST(InstanceLock, SecondHolderIsBusyWithTheFirstOnesPid) {
  vesk::test::TempDir dir;
  // Neither level exists yet, so taking the lock has to make both.
  const auto folder = dir.path() / "new" / "data";
  {
    // A longer stale number must not survive the new holder's write.
    vesk::server::take_instance_lock(folder);
    // The outcome above was discarded, so its lock is already free and only the file remains.
    std::ofstream(folder / "instance.lock") << "123456789012";
  }
  auto first = take_instance_lock(folder);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->state, LockOutcome::State::Held);
  EXPECT_EQ(vesk::test::read_file(folder / "instance.lock"), std::to_string(::getpid()));
  EXPECT_EQ(vesk::test::file_mode(folder), 0700u);

  auto second = take_instance_lock(folder);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->state, LockOutcome::State::Busy);
  EXPECT_EQ(second->holder_pid, ::getpid());

  // Dropping the file frees the lock, although the outcome itself is still in scope.
  first->file.reset();
  auto third = take_instance_lock(folder);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->state, LockOutcome::State::Held);
}

TEST(InstanceLock, FolderThatCannotBeMadeIsAnError) {
  vesk::test::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_FALSE(take_instance_lock(dir.path() / "file" / "data"));
}

}  // namespace
