/*
 * Checks that a HeldFolder stays bound to the folder it opened, not to the path used to open it,
 * and that its operations act on links inside it, not on what they lead to. Both tests work
 * through names relative to the held folder, then look at the real paths from outside to see where
 * the effects landed. Calls such as `rename` and `remove` return an error that is false on
 * success.
 */
#include "base/fs/held_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs/write_all.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::base {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HeldFolder, KeepsWorkingInTheFolderItOpenedWhenTheLinkOnItsPathMoves) {
  vesk::test::TempDir dir;
  // Resolved first, so that the comparison with `real_path` holds even if the temporary folder is
  // itself reached through a link.
  const fs::path root = fs::canonical(dir.path());
  fs::create_directory(root / "real");
  fs::create_directory(root / "other");
  fs::create_directory_symlink(root / "real", root / "swing");

  auto held = HeldFolder::open(root / "swing");
  ASSERT_TRUE(held.has_value());
  // From here `swing` leads to `other`. Anything that resolved the path again would land there,
  // which the emptiness check on `other` would show.
  fs::remove(root / "swing");
  fs::create_directory_symlink(root / "other", root / "swing");

  EXPECT_EQ(held->real_path(), root / "real");
  auto file = held->create_exclusive("a", 0640);
  ASSERT_TRUE(file.has_value());
  ASSERT_FALSE(write_all(file->get(), "held"));
  file->reset();
  struct stat st {};
  ASSERT_EQ(::stat((root / "real" / "a").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(held->rename("a", "b"));
  EXPECT_FALSE(held->make_folder("sub", 0700));
  vesk::test::write_file(held->path_of("sub") / "c", "through the descriptor");
  EXPECT_EQ(sorted(held->names()), (std::vector<std::string>{"b", "sub"}));
  EXPECT_EQ(vesk::test::read_file(root / "real" / "sub" / "c"), "through the descriptor");
  EXPECT_TRUE(fs::is_empty(root / "other"));

  EXPECT_EQ(held->create_exclusive("b", 0600).error(), std::errc::file_exists);
  // The 4 bytes of "held" written to `a` came along with the rename, and the refused creation just
  // above did not truncate them.
  EXPECT_EQ(held->status("b")->st_size, 4);
  EXPECT_FALSE(held->remove("b"));
  EXPECT_FALSE(held->remove_tree("sub"));
  EXPECT_TRUE(fs::is_empty(root / "real"));
}

TEST(HeldFolder, NeverFollowsALinkInsideIt) {
  vesk::test::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directory(root / "held");
  fs::create_directory(root / "outside");
  vesk::test::write_file(root / "outside" / "kept", "kept");
  fs::create_directory_symlink(root / "outside", root / "held" / "to-outside");
  fs::create_symlink(root / "outside" / "kept", root / "held" / "to-kept");
  auto held = HeldFolder::open(root / "held");
  ASSERT_TRUE(held.has_value());

  // An exclusive creation fails on a link by its mere presence, whatever it leads to.
  EXPECT_EQ(held->create_exclusive("to-kept", 0600).error(), std::errc::file_exists);
  EXPECT_FALSE(held->open_folder("to-outside").has_value());
  EXPECT_FALSE(held->open_file("to-kept", O_RDONLY).has_value());
  // Describes the link itself; a followed link would show a regular file.
  EXPECT_TRUE(S_ISLNK(held->status("to-kept")->st_mode));
  // A link goes itself, never what it leads to.
  EXPECT_FALSE(held->remove_tree("to-outside"));
  EXPECT_FALSE(held->remove_tree("to-kept"));
  // Both links are gone, while the file behind them must still have its content.
  EXPECT_TRUE(held->names().empty());
  EXPECT_EQ(vesk::test::read_file(root / "outside" / "kept"), "kept");
}

}  // namespace
}  // namespace vesk::base
