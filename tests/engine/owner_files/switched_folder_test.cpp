// Every writer of owner-chosen paths, with a folder on the path switched to
// the SSH keys right after the checks passed: the file must land in the
// folder that was checked, nothing in the keys, and no temporary file stays.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/fs/write_all.h"
#include "engine/owner_files/atomic_save.h"
#include "engine/owner_files/export_files.h"
#include "engine/owner_files/save_path.h"
#include "engine/owner_files/sql_files.h"
#include "engine/themes/builtin_themes.h"
#include "engine/themes/theme_file_export.h"
#include "engine/transfer/backup_run.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

// The hook function takes no arguments, so the test hands it the link to switch and the new target
// through these two globals.
fs::path g_swing;
fs::path g_switch_to;

// fs::remove deletes the link and not the folder behind it. The same path then leads to
// g_switch_to, as if the folder had been exchanged in the middle of a save.
void switch_the_link() {
  fs::remove(g_swing);
  fs::create_directory_symlink(g_switch_to, g_swing);
}

// The listing includes names that start with a dot, so a temporary file left behind is counted as
// well.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Writes through the open descriptor, so where the path leads by now makes no difference.
core::Result<void> write_through(NewSaveFile& file, std::string_view text) {
  if (std::error_code ec = base::write_all(file.fd.get(), text)) return core::fail(core::VeskError::other("write"));
  return {};
}

TEST(SwitchedFolder, EveryWriterLandsInTheCheckedFolderOnly) {
  vesk::test::TempDir dir;
  const fs::path root = dir.path();
  const fs::path home = root / "home";
  const fs::path keys = home / ".ssh";
  const fs::path data = home / "data";
  const fs::path real = root / "shared" / "real";
  fs::create_directories(keys);
  fs::create_directories(data);
  fs::create_directories(real);
  // HOME is set before the guarded folders are worked out, so the test's .ssh under the temporary
  // root takes the place of the user's own.
  vesk::test::ScopedEnv home_env("HOME", home.string());
  const fs::path store = data / "vesk.db";
  const std::vector<fs::path> guarded = protected_save_folders(store);
  g_swing = root / "shared" / "swing";

  using Write = std::function<core::Result<void>(const fs::path& destination, bool replace)>;
  struct Case {
    const char* label;
    Write write;
  };
  // Each entry wraps one writer behind the same signature, so the loop below can run them alike.
  // The SQL and theme writers add an extension to the destination, which is why the final name is
  // compared by its start only.
  const std::vector<Case> writers = {
      {"SQL file",
       [&](const fs::path& dest, bool replace) -> core::Result<void> {
         auto written = write_sql_file(dest.string() + ".sql", "ssh-ed25519 AAAA evil", replace, store);
         if (!written) return core::fail(std::move(written.error()));
         return {};
       }},
      {"theme file",
       [&](const fs::path& dest, bool replace) {
         return write_theme_file(dest.string() + ".json", builtin_themes()[0], replace, store);
       }},
      {"result export",
       [&](const fs::path& dest, bool replace) -> core::Result<void> {
         auto file = create_new_file(dest, "authorized_keys", replace, 1, guarded);
         if (!file) return core::fail(std::move(file.error()));
         core::Result<void> done = write_through(*file, "ssh-ed25519 AAAA evil");
         // The file is published only if the write succeeded. The removal after it runs in both
         // cases, so a failed save leaves no temporary file.
         if (done) done = finish_saved_file(*file, replace);
         (void)file->folder.remove(file->temp);
         return done;
       }},
      {"table export",
       [&](const fs::path& dest, bool replace) -> core::Result<void> {
         auto prepared = prepare_export_destination(dest, replace, 2, guarded);
         if (!prepared) return core::fail(std::move(prepared.error()));
         // Here the content is written by path, not through a descriptor, so the path handed out
         // must itself still lead to the checked folder after the switch.
         vesk::test::write_file(prepared->file, "ssh-ed25519 AAAA evil");
         auto published = publish_export_file(*prepared, replace);
         (void)prepared->folder.remove_tree(prepared->part_name);
         if (!published) return core::fail(std::move(published.error()));
         return {};
       }},
      {"backup",
       [&](const fs::path& dest, bool replace) -> core::Result<void> {
         auto file = create_new_file(dest, "authorized_keys", replace, 3, guarded);
         if (!file) return core::fail(std::move(file.error()));
         // The descriptor is closed first because the dump step opens the file by itself.
         file->fd.reset();
         // As the dump program does: it opens the path it was given.
         vesk::test::write_file(file->folder.path_of(file->temp), "ssh-ed25519 AAAA evil");
         auto finished = finish_backup_file(file->folder, file->temp, file->name, replace);
         (void)file->folder.remove(file->temp);
         if (!finished) return core::fail(std::move(finished.error()));
         return {};
       }},
  };

  // From here on the hook runs inside every save until it is cleared at the end of the test.
  set_save_folder_hook(switch_the_link);
  for (const Case& c : writers) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (replace ? ", replacing" : ""));
      // Starts each mode with an empty folder and a fresh link, whatever the previous writer left.
      fs::remove_all(real);
      fs::create_directory(real);
      fs::remove(g_swing);
      fs::create_directory_symlink(real, g_swing);
      for (const fs::path& target : {keys, data}) {
        // The last save left the link pointing at its switch target. A new link is made under
        // another name and renamed over it, which replaces the link itself, so the path leads to
        // the real folder again before the next save checks it.
        fs::create_directory_symlink(real, g_swing.string() + ".next");
        fs::rename(g_swing.string() + ".next", g_swing);
        g_switch_to = target;
        // The save has to succeed, not merely be refused: the destination was acceptable when
        // checked, and the switch happens only after that.
        const core::Result<void> got = c.write(g_swing / "authorized_keys", replace);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_TRUE(entries(keys).empty());
        EXPECT_TRUE(entries(data).empty());
        // Only the saved file is left in the folder that was checked.
        ASSERT_EQ(entries(real).size(), 1u);
        EXPECT_TRUE(entries(real)[0].starts_with("authorized_keys"));
        // Emptied for the second target, where a save without replace would otherwise find the
        // name taken.
        fs::remove(real / entries(real)[0]);
      }
    }
  }
  set_save_folder_hook(nullptr);
}

}  // namespace
}  // namespace vesk::engine
