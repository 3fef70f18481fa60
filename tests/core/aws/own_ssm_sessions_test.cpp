#include "core/aws/own_ssm_sessions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/aws/ssm_sessions_path.h"
#include "base/fs/unique_fd.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

namespace stdfs = std::filesystem;

std::string self() { return std::to_string(::getpid()); }

// A process id that is certainly gone: a child that has been reaped.
std::string dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return std::to_string(pid);
}

class OwnSsmSessions : public ::testing::Test {
 protected:
  OwnSsmSessions() { set_ssm_sessions_path(file); }
  ~OwnSsmSessions() override { set_ssm_sessions_path(std::nullopt); }

  test::TempDir dir;
  stdfs::path file = dir.path() / "ssm-sessions.tsv";
};

TEST(ParseOwnSsmSessions, KeepsOnlyWellFormedLines) {
  const auto entries = parse_own_ssm_sessions(
      "s-1\t42\ti-1\n"
      "s-2\t+7\t\textra\n"
      "only-two\t5\n"
      "\t5\ti-3\n"
      "no-tab\n"
      "s-4\t-1\ti-4\n"
      "s-5\t99999999999\ti-5\n"
      "s-6\t+\ti-6\n"
      "s-7\t4294967295\t target \n"
      "s-8\t12\ti-8\n"
      // A forward's run: pid, start time, executable, tool, profile, region.
      "s-9\t12\ti-9\t300\t77\t/usr/bin/python3\t/opt/aws\tdev\t\n"
      "s-10\t12\ti-10\t0\t77\t/e\t/a\t\t\n"
      "s-11\t12\ti-11\t300\t-1\t/e\t/a\t\t\n"
      "s-12\t12\ti-12\t300\t77\t\t/a\t\t\n"
      "s-13\t12\ti-13\t300\t77\t/e\t/a\tdev\n");
  const std::vector<OwnSsmSession> expected = {
      {"s-1", 42, "i-1"},
      {"s-2", 7, ""},
      {"s-7", 4294967295u, " target "},
      {"s-8", 12, "i-8"},
      {"s-9", 12, "i-9", SsmForwardRun{300, {77, "/usr/bin/python3"}, "/opt/aws", "dev", ""}},
      // A run that does not read is left out; the entry stays, as an older
      // line would.
      {"s-10", 12, "i-10"},
      {"s-11", 12, "i-11"},
      {"s-12", 12, "i-12"},
      {"s-13", 12, "i-13"}};
  EXPECT_EQ(entries, expected);
}

TEST_F(OwnSsmSessions, NothingHappensWithoutAPath) {
  set_ssm_sessions_path(std::nullopt);
  record_own_ssm_session("s-1", "i-1");
  EXPECT_TRUE(read_own_ssm_sessions().empty());
  EXPECT_FALSE(stdfs::exists(file));
}

TEST_F(OwnSsmSessions, RecordReplacesAndForgetRemoves) {
  record_own_ssm_session("s-1", "i-1");
  record_own_ssm_session("s-2", "i-2");
  record_own_ssm_session("s-1", "i-9");
  EXPECT_EQ(test::read_file(file), "s-2\t" + self() + "\ti-2\ns-1\t" + self() + "\ti-9\n");
  EXPECT_EQ(test::file_mode(file), 0600u);
  forget_own_ssm_session("s-2");
  forget_own_ssm_session("unknown");
  const std::vector<OwnSsmSession> expected = {{"s-1", static_cast<std::uint32_t>(::getpid()), "i-9"}};
  EXPECT_EQ(read_own_ssm_sessions(), expected);

  // A forward's run goes after the target; one whose texts would break the
  // line is left out.
  record_own_ssm_session("s-2", "i-2", SsmForwardRun{300, {77, "/usr/bin/aws"}, "/opt/aws", "dev", "eu-west-1"});
  record_own_ssm_session("s-3", "i-3", SsmForwardRun{300, {77, "/usr/bin/a\tb"}, "/opt/aws", "", ""});
  EXPECT_EQ(test::read_file(file), "s-1\t" + self() + "\ti-9\n" + "s-2\t" + self() +
                                       "\ti-2\t300\t77\t/usr/bin/aws\t/opt/aws\tdev\teu-west-1\n" + "s-3\t" +
                                       self() + "\ti-3\n");
}

TEST_F(OwnSsmSessions, ReadingDropsGoneProcessesAndMalformedLines) {
  test::write_file(file, "old\t" + dead_pid() + "\ti-0\nlive\t+" + self() + "\ti-1\nbroken line\nzero\t0\ti-2\n");
  const std::vector<OwnSsmSession> expected = {{"live", static_cast<std::uint32_t>(::getpid()), "i-1"}};
  EXPECT_EQ(read_own_ssm_sessions(), expected);
  EXPECT_EQ(test::read_file(file), "live\t" + self() + "\ti-1\n");
}

TEST_F(OwnSsmSessions, AFileThatIsAlreadyTidyIsNotRewritten) {
  test::write_file(file, "live\t" + self() + "\ti-1\n");
  const timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
  EXPECT_EQ(read_own_ssm_sessions().size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000);
}

TEST_F(OwnSsmSessions, AnotherUsersProcessCountsAsAlive) {
  // Process 1 belongs to root. The reader must not be root, which may signal
  // anyone: as root, the check runs in a child that becomes "nobody".
  test::write_file(file, "init\t1\ti-1\n");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(file.c_str(), 0666);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(100);
    }
    ::_exit(static_cast<int>(read_own_ssm_sessions().size()));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(test::read_file(file), "init\t1\ti-1\n");
}

// Waits until `count` processes are queued for a flock on the file.
bool wait_for_lock_waiters(const stdfs::path& file, int count) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (int attempt = 0; attempt < 2000; ++attempt) {
    std::ifstream locks("/proc/locks");
    int waiting = 0;
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) ++waiting;
    }
    if (waiting >= count) return true;
    // /proc/locks cannot be waited on; it is looked at again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(OwnSsmSessions, TwoProcessesRecordingAtOnceKeepBothEntries) {
  // The test holds the lock while both recorders start, so both read the file
  // only after the other may have written it.
  test::write_file(file, "");
  base::UniqueFd held(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t recorders[2];
  for (int i = 0; i < 2; ++i) {
    recorders[i] = ::fork();
    if (recorders[i] == 0) {
      // The lock belongs to the open file, which the child shares until it
      // closes its copy; kept open, the test could never let go of it.
      held.reset();
      record_own_ssm_session("s-" + std::to_string(i), "i-" + std::to_string(i));
      // Stay alive: a later pass drops the entries of processes that are gone.
      [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
      ::pause();
      ::_exit(0);
    }
  }
  ::close(ready[1]);
  EXPECT_TRUE(wait_for_lock_waiters(file, 2));
  held.reset();
  char byte;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  auto entries = read_own_ssm_sessions();
  for (pid_t pid : recorders) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::sort(entries.begin(), entries.end(),
            [](const OwnSsmSession& a, const OwnSsmSession& b) { return a.session_id < b.session_id; });
  const std::vector<OwnSsmSession> expected = {{"s-0", static_cast<std::uint32_t>(recorders[0]), "i-0"},
                                               {"s-1", static_cast<std::uint32_t>(recorders[1]), "i-1"}};
  EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace vesk::core
