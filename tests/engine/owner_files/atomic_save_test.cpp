/*
 * Runs the save protocol on real temporary folders: create a private file beside the destination,
 * write it, put it in place, and remove the temporary name. The link call is a parameter, so tests
 * can imitate a file system without hard links or a second writer who gets there first. The export
 * test follows the related prepare and publish pair, which works in a part folder instead of a
 * single file. In both, a destination that already exists is kept unless replacing was asked for.
 */
#include "engine/owner_files/atomic_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/fs/write_all.h"
#include "engine/owner_files/export_files.h"
#include "engine/owner_files/save_path.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, because read fails on the descriptor -1 and
// the loop never runs.
std::string read_text(const fs::path& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

mode_t mode_of(const fs::path& path) {
  // lstat looks at a link itself rather than its target. The struct starts zeroed, so a missing
  // path gives mode 0, and the mask removes the file type bits.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The names in `folder`, sorted.
std::vector<std::string> entries(const fs::path& folder) {
  // Hidden names are listed too, which is what makes a forgotten temporary file visible. The
  // iterator promises no order, hence the sort.
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Link calls that fail as a file system without hard links does; the second
// also lets another writer create the destination first.
int refuse_links(int, const char*, int, const char*, int) {
  // The result -1 only says that the link failed; errno carries the reason, so it has to be set
  // before returning.
  errno = EPERM;
  return -1;
}
// A plain function pointer cannot capture anything, so the destination is passed through this
// global. It has to be set before the save starts.
fs::path g_race_destination;
int destination_appears_then_refuse(int, const char*, int, const char*, int) {
  vesk::test::write_file(g_race_destination, "theirs");
  errno = EPERM;
  return -1;
}

// The whole save protocol over create_new_file and finish_saved_file, with
// the temporary file removed at the end whatever happened.
core::Result<void> save_text(const fs::path& destination, const std::string& text, bool replace,
                             LinkFile link_file = ::linkat) {
  // Saves in one process share a pid, so the counter is what keeps their temporary names apart.
  static std::uint64_t counter = 0;
  // The split result is used unchecked here: callers pass a destination that has a file name.
  const std::string name = file_name_text(split_save_path(destination)->file_name);
  auto created = create_new_file(destination, name, replace, counter++, {});
  if (!created) return core::fail(std::move(created.error()));
  core::Result<void> result;
  // write_all returns an error code that converts to true on failure, so this branch is the failed
  // write.
  if (std::error_code ec = base::write_all(created->fd.get(), text)) {
    result = core::fail(core::VeskError::other_with_detail("write", ec));
  } else if (link_file == ::linkat) {
    result = finish_saved_file(*created, replace);
  } else {
    // Closes the written file before its name is linked or copied into place.
    created->fd.reset();
    result = write_file_atomically(created->folder, created->temp, created->folder, created->name, link_file);
  }
  (void)created->folder.remove(created->temp);
  return result;
}

TEST(SaveProtocol, PutsWholeFilesInPlaceAndLeavesNoTemporaryFile) {
  vesk::test::TempDir dir;
  const fs::path root = dir.path();
  const fs::path dest = root / "report.sql";

  struct Case {
    const char* label;
    // Runs after the old destination is removed and before the save, to set up what the save will
    // find.
    std::function<void()> before;
    bool replace;
    LinkFile link_file;
    std::string expect_content;
    std::string expect_error;  // empty: success
  };
  const std::vector<Case> cases = {
      {"new file by link", [] {}, false, ::linkat, "new", ""},
      {"new file by copy", [] {}, false, refuse_links, "new", ""},
      {"existing file kept", [&] { vesk::test::write_file(dest, "old"); }, false, ::linkat, "old",
       "A file named report.sql already exists there"},
      {"existing file replaced", [&] { vesk::test::write_file(dest, "old"); }, true, ::linkat, "new", ""},
      {"destination appears before the copy", [&] { g_race_destination = dest; }, false,
       destination_appears_then_refuse, "theirs", "A file named report.sql already exists there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(dest);
    c.before();
    const auto got = save_text(dest, "new", c.replace, c.link_file);
    if (c.expect_error.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message;
      // The mode is 0600 after a replacement as well: the new file brings its own mode and does
      // not take over the old one's.
      EXPECT_EQ(mode_of(dest), 0600);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.expect_error);
    }
    // Checked after failures too: a refused save has to leave the existing content untouched.
    EXPECT_EQ(read_text(dest), c.expect_content);
    // Exactly one name may remain, so a leftover temporary file fails the case whichever way the
    // save ended.
    EXPECT_EQ(entries(root), std::vector<std::string>{"report.sql"});
  }
}

TEST(WriteFileAtomically, NeverReplacesADestinationThatAppearedAfterTheCheck) {
  vesk::test::TempDir dir;
  const fs::path dest = dir.path() / "x.json";
  // The destination is still free at this point, so the check inside create_new_file passes and
  // only the later step can notice the newcomer.
  auto created = create_new_file(dest, "x.json", false, 7, {});
  ASSERT_TRUE(created.has_value());
  const fs::path temp = dir.path() / created->temp;
  EXPECT_EQ(temp, temp_save_path(dir.path(), "x.json", 7));
  EXPECT_EQ(mode_of(temp), 0600);
  // False means success here, since an empty error code converts to false.
  ASSERT_FALSE(base::write_all(created->fd.get(), "mine"));
  created->fd.reset();
  // The link points at nothing, so a test that follows links would call the name free, and a write
  // through it would create "elsewhere".
  fs::create_symlink(dir.path() / "elsewhere", dest);  // planted between the check and the link

  // Tries both the link and the copy route. The second round can use the same temporary file
  // because a refusal leaves it in place.
  for (LinkFile link_file : {LinkFile(::linkat), LinkFile(refuse_links)}) {
    const auto got = write_file_atomically(created->folder, created->temp, created->folder, created->name, link_file);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "A file named x.json already exists there");
    EXPECT_TRUE(fs::is_symlink(dest));
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  }
  EXPECT_EQ(read_text(temp), "mine");  // the caller's to remove
}

TEST(CreateNewFile, RunsTheTargetCheckFirst) {
  vesk::test::TempDir dir;
  vesk::test::write_file(dir.path() / "x.json", "");
  const auto got = create_new_file(dir.path() / "x.json", "x.json", false, 0, {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "A file named x.json already exists there");
  // No temporary file appears beside the old one, so the refusal came before anything was created.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"x.json"});
}

TEST(ExportFiles, PrepareThenPublish) {
  vesk::test::TempDir dir;
  const fs::path root = dir.path();
  const fs::path dest = root / "rows.csv";

  auto prepared = prepare_export_destination(dest, false, 4, {});
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
  const fs::path part = temp_save_path(root, "rows.csv", 4);
  EXPECT_EQ(root / prepared->part_name, part);
  // The part is a folder, so its owner needs the execute bit to enter it: 0700, where a single
  // temporary file has 0600.
  EXPECT_EQ(mode_of(part), 0700);
  // The part file is reached through the held part folder, not by its text.
  EXPECT_TRUE(prepared->file.string().starts_with("/proc/"));
  vesk::test::write_file(prepared->file, "a,b\n");
  EXPECT_EQ(read_text(part / "export"), "a,b\n");
  // Publishing returns the size in bytes: "a,b" and a newline make 4.
  const auto size = publish_export_file(*prepared, false);
  ASSERT_TRUE(size.has_value()) << size.error().message;
  EXPECT_EQ(*size, 4u);
  EXPECT_EQ(read_text(dest), "a,b\n");
  EXPECT_EQ(mode_of(dest), 0600);
  // The test clears the part folder itself, as the caller's share of the work; the folder listing
  // below depends on it.
  fs::remove_all(part);

  // The destination now exists: without replacing, nothing is made at all.
  const auto refused = prepare_export_destination(dest, false, 5, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "A file named rows.csv already exists there");
  EXPECT_EQ(entries(root), std::vector<std::string>{"rows.csv"});

  prepared = prepare_export_destination(dest, true, 6, {});
  ASSERT_TRUE(prepared.has_value());
  vesk::test::write_file(prepared->file, "c\n");
  // Someone else's file appeared before the publish: kept, unless replacing.
  EXPECT_EQ(publish_export_file(*prepared, false).error().message, "A file named rows.csv already exists there");
  // The refused publish kept the part file, so the same prepared export can be published again,
  // now with replacing allowed.
  EXPECT_EQ(publish_export_file(*prepared, true), 2u);
  EXPECT_EQ(read_text(dest), "c\n");
  fs::remove_all(root / prepared->part_name);

  // Replacing applies to files only. A folder at the destination is refused while preparing, and
  // no part folder is left behind.
  fs::create_directory(root / "folder.csv");
  prepared = prepare_export_destination(root / "folder.csv", true, 7, {});
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error().message, "folder.csv is a folder");
  EXPECT_EQ(entries(root), (std::vector<std::string>{"folder.csv", "rows.csv"}));

  EXPECT_EQ(prepare_export_destination(root / "..", false, 8, {}).error().message, "The path needs a file name");
}

}  // namespace
}  // namespace vesk::engine
