/*
 * Checks the rules for where a file may be saved. check_save_path judges a path by its file name,
 * extension, NUL bytes and the guarded folders it leads to; check_save_target opens the folder,
 * looks at what is already at the destination and hands back the folder it holds. The guarded list
 * comes from protected_save_folders, built from the database path and HOME. Both checks run over
 * tables of paths against real folders and links, and the last test covers the naming of temporary
 * files.
 */
#include "engine/owner_files/save_path.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

// An empty hint is an expectation as well: the error must then carry none.
struct Expected {
  std::string message;
  std::optional<std::string> hint;
};

// No expected error means the check has to pass. A failed ASSERT leaves only this helper, so the
// caller's loop goes on to its next case.
void expect_error(const core::Result<void>& got, const std::optional<Expected>& want) {
  if (!want) {
    EXPECT_TRUE(got.has_value()) << got.error().message;
    return;
  }
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, want->message);
  EXPECT_EQ(got.error().hint, want->hint);
  EXPECT_EQ(got.error().kind, core::ErrorKind::Other);
}

TEST(CheckSavePath, NameExtensionAndProtectedFolders) {
  vesk::test::TempDir dir;
  const fs::path root = dir.path();
  const fs::path home = root / "home";
  // The home folder lies inside the temporary directory, so the guarded paths never touch the real
  // one.
  const fs::path data = home / "Library" / "Application Support" / "VESK";
  fs::create_directories(data / "sub");
  fs::create_directories(root / "VESK-copies");
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(data, root / "to-data");
  // Through this link ".." leads to the data folder, as the system resolves it, while shortening
  // the text alone would give the root. The case with to-sub tells the two readings apart.
  fs::create_directory_symlink(data / "sub", root / "to-sub");
  // HOME has to be set before the guarded list is built on the next line, because the list is made
  // from its value.
  vesk::test::ScopedEnv home_env("HOME", home.string());
  const std::vector<fs::path> guarded = protected_save_folders(data / "vesk.db");

  const Expected no_name{"The path needs a file name", {}};
  const Expected nul{"The path cannot contain a NUL character", {}};
  const Expected as_json{"Save it as a .json file", {}};
  const Expected kept{"VESK keeps its own files in that folder", "Save it somewhere else, such as Documents."};
  struct Case {
    const char* label;
    fs::path path;
    std::optional<Expected> error;
  };
  // The extension is compared without case, and a trailing separator or dot component leaves no
  // file name. Folders match by whole components, so VESK-copies is not taken for VESK, and .ssh
  // is guarded only below the home folder. LaunchAgents and .ssh are never created here, so a
  // guarded folder is refused even when it does not exist.
  const std::vector<Case> cases = {
      {"plain", root / "theme.json", {}},
      {"extension in another case", root / "theme.JSON", {}},
      {"trailing separator", root / "theme.json/", no_name},
      {"trailing separator and dot", root / "theme.json/.", no_name},
      {"empty", "", no_name},
      {"root", "/", no_name},
      {"ends in ..", root / "..", no_name},
      {"hidden", root / ".env", Expected{".env is a hidden file name", "Pick a name that does not start with a dot."}},
      {"wrong extension", root / "theme.txt", as_json},
      {"no extension", root / "theme", as_json},
      {"ends in a dot", root / "theme.", as_json},
      {"in the data folder", data / "theme.json", kept},
      {"below the data folder", data / "sub" / "theme.json", kept},
      {"over the database itself", data / "vesk.db" / ".." / "theme.json", kept},
      {"through a linked folder", root / "to-data" / "theme.json", kept},
      {"through .. out of a linked folder", root / "to-sub" / ".." / "theme.json", kept},
      {"through .. in the written path", root / "elsewhere" / ".." / "home" / "Library" / "Application Support" /
                                             "VESK" / "theme.json",
       kept},
      {"sibling whose name starts alike", data.parent_path() / "VESK-copies" / "theme.json", {}},
      {"login agents", home / "Library" / "LaunchAgents" / "x.json", kept},
      {"autostart", home / ".config" / "autostart" / "x.json", kept},
      {"systemd user units", home / ".config" / "systemd" / "user" / "deep" / "x.json", kept},
      {"other config", home / ".config" / "x.json", {}},
      {"ssh keys", home / ".ssh" / "authorized_keys.json", kept},
      {"below the ssh keys", home / ".ssh" / "keys.d" / "x.json", kept},
      {"gnupg", home / ".gnupg" / "gpg-agent.json", kept},
      {"a folder named like .ssh elsewhere", root / ".ssh" / "x.json", {}},
      // The text passes every rule, but the system would write the file the
      // text names before its NUL byte.
      {"NUL before the extension", fs::path(root.string() + "/theme" + std::string(1, '\0') + ".json"), nul},
      {"NUL in the folder", fs::path(home.string() + "/.ssh" + std::string(1, '\0') + "/x/theme.json"), nul},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The extension is passed without its dot, although the messages show it as .json.
    expect_error(check_save_path(c.path, "json", guarded), c.error);
  }
}

TEST(ProtectedSaveFolders, HomeUnsetOrEmptyLeavesOnlyTheDataFolder) {
  // An empty HOME counts as unset. Otherwise the login folders would be built on an empty base and
  // guard the wrong places.
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    vesk::test::ScopedEnv env("HOME", home);
    EXPECT_EQ(protected_save_folders("/d/vesk.db"), std::vector<fs::path>{"/d"});
    // A bare database name has no folder part, so there is nothing to guard.
    EXPECT_TRUE(protected_save_folders("vesk.db").empty());
    // With the data folder alone protected, the login folders are open.
    EXPECT_TRUE(check_save_path("/h/Library/LaunchAgents/x.json", "json", protected_save_folders("/d/vesk.db")));
  }
  vesk::test::ScopedEnv env("HOME", "/h");
  // The comparison is exact, so the order counts too: the data folder first, then the login
  // folders.
  EXPECT_EQ(protected_save_folders("/d/vesk.db"),
            (std::vector<fs::path>{"/d", "/h/Library/LaunchAgents", "/h/.config/autostart", "/h/.config/systemd/user",
                                   "/h/.ssh", "/h/.gnupg"}));
}

TEST(CheckSaveTarget, FolderAndDestinationStates) {
  vesk::test::TempDir dir;
  // The held folder is later compared by its real path, so links in the temporary directory's own
  // path have to be resolved first.
  const fs::path root = fs::canonical(dir.path());
  vesk::test::write_file(root / "report.sql", "old");
  vesk::test::write_file(root / "plain-file", "");
  fs::create_directory(root / "existing-folder");
  fs::create_directory(root / "kept");
  // The target "absent" is never created, so a check that follows links would see no file here.
  fs::create_symlink(root / "absent", root / "dangling.sql");
  fs::create_directory_symlink(root, root / "linked-folder");
  fs::create_directory_symlink(root / "kept", root / "to-kept");
  // The list holds only the real folder. A save through to-kept can be refused only by finding out
  // where the link leads.
  const std::vector<fs::path> guarded{root / "kept"};

  struct Case {
    const char* label;
    fs::path path;
    bool replace;
    std::optional<std::string> error;  // none: passes, holding `root`
  };
  // Replacing lifts the refusal for an existing file only, not for a folder, a missing name or a
  // NUL byte. The /proc and /sys cases are refused although neither is on the guarded list passed
  // in.
  const std::vector<Case> cases = {
      {"new file", root / "new.sql", false, {}},
      {"folder reached through a link", root / "linked-folder" / "new.sql", false, {}},
      {"bare name", "report.sql", false, "The path needs a folder to save into"},
      {"trailing separator", root / "report.sql/", true, "The path needs a file name"},
      {"missing folder", root / "missing" / "x.sql", false, "The folder " + (root / "missing").string() + " does not exist"},
      {"folder is a file", root / "plain-file" / "x.sql", false, (root / "plain-file").string() + " is not a folder"},
      {"destination is a folder", root / "existing-folder", false, "existing-folder is a folder"},
      {"destination is a folder, replacing", root / "existing-folder", true, "existing-folder is a folder"},
      {"existing file", root / "report.sql", false, "A file named report.sql already exists there"},
      {"existing file, replacing", root / "report.sql", true, {}},
      {"a dangling link is something", root / "dangling.sql", false, "A file named dangling.sql already exists there"},
      {"NUL after an existing name, replacing", fs::path((root / "report.sql").string() + std::string(1, '\0') + "x.sql"),
       true, "The path cannot contain a NUL character"},
      // What the opened folder is decides, whatever the text says.
      {"protected folder through a link", root / "to-kept" / "x.sql", false, "VESK keeps its own files in that folder"},
      {"the process table", "/proc/self/x.sql", false, "VESK keeps its own files in that folder"},
      {"the kernel's objects", "/sys/kernel/x.sql", false, "VESK keeps its own files in that folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto parts = split_save_path(c.path);
    // For a path without a usable name, such as one with a trailing separator, the name is empty,
    // and the check still has to report the fault of the path itself.
    const std::string name = parts ? file_name_text(parts->file_name) : std::string();
    const auto got = check_save_target(c.path, name, c.replace, guarded);
    if (!c.error) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      // Also holds for the save through linked-folder: the folder held is the real one, not the
      // link.
      EXPECT_EQ(got->real_path(), root);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, *c.error);
    // Only this refusal can be solved by replacing, so its hint offers that.
    if (c.error->starts_with("A file named")) {
      EXPECT_EQ(got.error().hint, "Pick another name, or replace the file.");
    }
  }
}

TEST(TempSavePath, HoldsTheNameCutToWholeCharactersThePidAndTheCounter) {
  const std::string pid = std::to_string(::getpid());
  // The leading dot hides the file. The pid tells processes apart, and the counter, 3 here, tells
  // saves within one process apart.
  EXPECT_EQ(temp_save_path("/f", "report.sql", 3), fs::path("/f/.report.sql.vesk-" + pid + "-3.part"));

  const std::string ascii(300, 'a');
  // Only the name is cut, to 200 bytes; the pid, counter and ending stay complete so that
  // temporary names remain distinct.
  EXPECT_EQ(temp_save_path("/f", ascii, 0).filename().string(), "." + std::string(200, 'a') + ".vesk-" + pid + "-0.part");
  // "é" is two bytes; the 200th byte is the first half of one.
  const std::string accented = std::string(199, 'a') + "\xC3\xA9" + "tail";
  // A cut at 200 bytes would keep half of the "é", so the whole character goes and 199 bytes
  // remain.
  EXPECT_EQ(temp_save_path("/f", accented, 1).filename().string(), "." + std::string(199, 'a') + ".vesk-" + pid + "-1.part");
}

}  // namespace
}  // namespace vesk::engine
