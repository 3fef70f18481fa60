/*
 * Checks that `write_file_atomic` either replaces the whole file or leaves what was there, with
 * the exact mode asked for. It returns an error code that is false on success, so ASSERT_FALSE
 * around a call means the write worked. Each test has its own temporary folder, and listing that
 * folder afterwards shows whether a temporary file was left beside the target.
 */
#include "base/fs/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::base {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> names_in(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The directory iterator gives no fixed order, so sort before comparing.
  std::sort(names.begin(), names.end());
  return names;
}

class AtomicWrite : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Built from `dir_`, so it must stay declared after it.
  stdfs::path target_ = dir_.path() / "state.json";
};

TEST_F(AtomicWrite, CreatesThenReplacesTheWholeFileOwnerOnly) {
  ASSERT_FALSE(write_file_atomic(target_, "first"));
  EXPECT_EQ(test::read_file(target_), "first");
  EXPECT_EQ(test::file_mode(target_), 0600u);

  // An older file with wider rights is replaced by an owner-only one.
  ::chmod(target_.c_str(), 0644);
  const std::string big(3 << 20, 'x');
  ASSERT_FALSE(write_file_atomic(target_, big));
  EXPECT_EQ(test::read_file(target_), big);
  EXPECT_EQ(test::file_mode(target_), 0600u);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"state.json"});

  ASSERT_FALSE(write_file_atomic(target_, ""));
  EXPECT_EQ(test::read_file(target_), "");
}

TEST_F(AtomicWrite, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  // A file cannot be renamed onto a directory, so the content can be written but not put in place.
  stdfs::create_directory(target_);
  stdfs::path inside = target_ / "kept";
  std::ofstream(inside) << "kept";
  const std::error_code ec = write_file_atomic(target_, "new");
  EXPECT_TRUE(ec);
  EXPECT_TRUE(stdfs::is_directory(target_));
  EXPECT_EQ(test::read_file(inside), "kept");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicWrite, AWriteCutShortLeavesTheOldContent) {
  ASSERT_FALSE(write_file_atomic(target_, "old content"));
  // The file size limit makes the write fail half-way; done in a child so the
  // limit does not reach the rest of the test process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal kills the process at the size limit. Ignored, it lets the write fail
    // with an error that the function can return.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // 1 MiB against a limit of 4096 bytes. The child reports through its exit code, since a failed
    // expectation in it would not reach the parent, and `_exit` keeps the fixture's destructors
    // from running in the child.
    const std::error_code ec = write_file_atomic(target_, std::string(1 << 20, 'n'));
    ::_exit(ec == std::errc::file_too_large ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code means something only if the child exited and was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::read_file(target_), "old content");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicWrite, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  const stdfs::path elsewhere = dir_.path() / "elsewhere";
  std::ofstream(elsewhere) << "untouched";
  // Writing through this link would change `elsewhere`; replacing the target must swap out the
  // link itself.
  stdfs::create_symlink(elsewhere, target_);
  ASSERT_FALSE(write_file_atomic(target_, "new"));
  EXPECT_FALSE(stdfs::is_symlink(target_));
  EXPECT_EQ(test::read_file(target_), "new");
  EXPECT_EQ(test::read_file(elsewhere), "untouched");
}

TEST_F(AtomicWrite, ModeIsExactWhateverTheUmask) {
  // The mask belongs to the whole process, so it is put back at the end. The checks in between are
  // EXPECT, not ASSERT, so a failure cannot skip that.
  const mode_t old = ::umask(0);
  EXPECT_FALSE(write_file_atomic(target_, "a"));
  EXPECT_EQ(test::file_mode(target_), 0600u);
  ::umask(0777);
  // A mask of 0777 strips every bit from a mode given at creation, so 0640 can only come from
  // setting the mode explicitly.
  EXPECT_FALSE(write_file_atomic(target_, "b", 0640));
  EXPECT_EQ(test::file_mode(target_), 0640u);
  ::umask(old);
}

TEST_F(AtomicWrite, RefusesATargetWithoutAFileName) {
  // Appending an empty name leaves a path that ends in a separator and has no file name.
  EXPECT_EQ(write_file_atomic(dir_.path() / "", "x"), std::errc::invalid_argument);
  // The missing parent folder is reported, not created.
  EXPECT_EQ(write_file_atomic(dir_.path() / "missing" / "file", "x"), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace vesk::base
