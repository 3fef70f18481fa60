#include "engine/owner_files/data_folder_leftovers.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine/connections/file_keychain.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

// What a process killed half-way through writing the keymap or the secret
// file leaves goes at start; what a running process writes, and everything
// else in the folder, stays.
TEST(DataFolderLeftovers, TheStartRemovesTemporaryFilesOfProcessesThatAreGone) {
  test::TempDir dir;
  const pid_t gone = 4'000'000;
  const std::string own = std::to_string(::getpid());
  const std::set<std::string> stale = {".keymap.vesk-" + std::to_string(gone) + ".part",
                                       ".secrets.json.tmp-0123456789abcdef"};
  const std::set<std::string> kept = {".keymap.vesk-" + own + ".part", "keymap.json", "secrets.json",
                                      ".keymap.vesk-x.part", ".keymap.vesk-" + std::to_string(gone) + ".partial",
                                      ".other.json.tmp-0123456789abcdef"};
  for (const auto& names : {stale, kept}) {
    for (const std::string& name : names) test::write_file(dir.path() / name, "pw");
  }
  FileKeychain keychain(dir.path());
  sweep_data_folder_leftovers(dir.path(), keychain, [&](pid_t pid) { return pid != gone; });
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, kept);
}

}  // namespace
}  // namespace vesk::engine
