/*
 * Checks that new files and folders are created for the owner only, and that exclusive creation
 * never reuses a name that is taken, even by a link. Tests of modes clear the process umask around
 * the call, so the bits seen are the ones the function asked for and not ones the mask happened to
 * remove. The old mask is put back before any assertion that could leave the test early.
 */
#include "base/fs/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::base {
namespace {

namespace stdfs = std::filesystem;

TEST(ExclusiveFile, CreatesANewOwnerOnlyFile) {
  test::TempDir dir;
  const mode_t old = ::umask(0);
  auto fd = create_exclusive_file(dir.path() / "new");
  ::umask(old);
  ASSERT_TRUE(fd);
  ASSERT_EQ(::write(fd->get(), "abc", 3), 3);
  EXPECT_EQ(test::read_file(dir.path() / "new"), "abc");
  EXPECT_EQ(test::file_mode(dir.path() / "new"), 0600u);
  // The same name again is refused rather than reopened.
  EXPECT_EQ(create_exclusive_file(dir.path() / "new").error(), std::errc::file_exists);
}

TEST(ExclusiveFile, RefusesToFollowAPlantedLink) {
  test::TempDir dir;
  const stdfs::path victim = dir.path() / "victim";
  std::ofstream(victim) << "secret";
  const stdfs::path planted = dir.path() / ".state.json.tmp-0123456789abcdef";
  stdfs::create_symlink(victim, planted);
  // The link counts as an existing name, so creation stops before `victim` is opened.
  EXPECT_EQ(create_exclusive_file(planted).error(), std::errc::file_exists);
  EXPECT_EQ(test::read_file(victim), "secret");

  // A dangling link must not create its destination either.
  const stdfs::path dangling = dir.path() / "dangling";
  stdfs::create_symlink(dir.path() / "would-be-created", dangling);
  // A plain create would follow the link and make the missing file; an exclusive one sees only
  // that the name is taken.
  EXPECT_EQ(create_exclusive_file(dangling).error(), std::errc::file_exists);
  EXPECT_FALSE(stdfs::exists(dir.path() / "would-be-created"));
}

TEST(PrivateDirectories, EveryNewLevelIsOwnerOnly) {
  test::TempDir dir;
  const mode_t old = ::umask(0);
  const stdfs::path deep = dir.path() / "a" / "b" / "c";
  EXPECT_FALSE(create_private_directories(deep));
  ::umask(old);
  // Checks the levels in between too: with no mask, a parent made with default rights would show
  // up here as wider than 0700.
  for (const stdfs::path& p : {dir.path() / "a", dir.path() / "a" / "b", deep}) {
    EXPECT_TRUE(stdfs::is_directory(p));
    EXPECT_EQ(test::file_mode(p), 0700u) << p;
  }
  // Existing folders are accepted and left as they are.
  ::chmod((dir.path() / "a").c_str(), 0755);
  // Success although nothing is left to create, and the 0755 set on `a` must not be tightened back
  // to 0700.
  EXPECT_FALSE(create_private_directories(deep));
  EXPECT_EQ(test::file_mode(dir.path() / "a"), 0755u);
}

TEST(PrivateDirectories, AFileInThePathIsRefused) {
  test::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  // The file stands first at the end of the path, then in the middle; both give the same error.
  EXPECT_EQ(create_private_directories(dir.path() / "file"), std::errc::not_a_directory);
  EXPECT_EQ(create_private_directories(dir.path() / "file" / "sub"), std::errc::not_a_directory);
}

}  // namespace
}  // namespace vesk::base
