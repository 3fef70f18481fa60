/*
 * Checks how leftover temporary files of a save are recognised by name, swept from a folder, and
 * tied to a process that is still running or not. A part's name carries the destination name and
 * the pid of its writer; the sweep reads that pid back and removes the part when the writer is
 * gone. The sweep takes the running check as a callback, so its test uses invented pids, and the
 * real process check is tested apart with a forked child.
 */
#include "engine/owner_files/stale_parts.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "engine/owner_files/save_path.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

TEST(StaleParts, OnlyPartsOfTheSameDestinationNameCarryAnOwner) {
  // The two bytes of "é" are the 200th and 201st. A cut between them would leave half a character,
  // so the expected entry below drops it whole and keeps the 199 letters.
  const std::string long_name = std::string(199, 'a') + "\xc3\xa9x.csv";  // the cut falls inside "é"
  // The accepted form is a dot, the destination name, ".vesk-", the pid, a dash, a counter and
  // ".part", with nothing before or after. Both numbers must be plain digits: a sign, a space, a
  // newline or an empty number gives no owner, and neither does pid 0 or a pid too large for its
  // type.
  const struct {
    std::string entry;
    std::string destination;
    std::optional<pid_t> owner;
  } cases[] = {
      {".report.sql.vesk-4711-3.part", "report.sql", 4711},
      {".report.sql.vesk-1-0.part", "report.sql", 1},
      {"." + std::string(199, 'a') + ".vesk-12-1.part", long_name, 12},
      {"report.sql", "report.sql", std::nullopt},
      {".report.sql.vesk-4711-3.part", "other.sql", std::nullopt},
      {".report.sql.vesk-4711-3.part", "report.sq", std::nullopt},
      {".report.sql.vesk-4711-3.part.x", "report.sql", std::nullopt},
      {".report.sql.vesk-4711-3.partial", "report.sql", std::nullopt},
      {"..report.sql.vesk-4711-3.part", "report.sql", std::nullopt},
      {".report.sql.vesk--3.part", "report.sql", std::nullopt},
      {".report.sql.vesk-4711-.part", "report.sql", std::nullopt},
      {".report.sql.vesk-4711.part", "report.sql", std::nullopt},
      {".report.sql.vesk-4711-3-1.part", "report.sql", std::nullopt},
      {".report.sql.vesk-+4711-3.part", "report.sql", std::nullopt},
      {".report.sql.vesk- 4711-3.part", "report.sql", std::nullopt},
      {".report.sql.vesk-0-3.part", "report.sql", std::nullopt},
      {".report.sql.vesk-99999999999999999999-3.part", "report.sql", std::nullopt},
      {".report.sql.vesk-4711-3\n.part", "report.sql", std::nullopt},
      {".report.sql.vesk-.part", "report.sql", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(part_owner(c.entry, c.destination), c.owner) << c.entry << " of " << c.destination;
  }
  // The names this process makes are read back as its own.
  EXPECT_EQ(part_owner(temp_save_path("/x", "report.sql", 9).filename().string(), "report.sql"), ::getpid());
}

TEST(StaleParts, ASweepRemovesOnlyTheDeadProcessesPartsOfThatName) {
  vesk::test::TempDir dir;
  const fs::path folder = dir.path();
  // Neither number has to belong to a real process, since the callback given to the sweep decides
  // which one runs.
  constexpr pid_t live = 4242;
  constexpr pid_t dead = 5353;
  const auto part = [&](pid_t pid, int counter, const std::string& name = "orders.csv") {
    return folder / (temp_save_name_prefix(name) + std::to_string(pid) + "-" + std::to_string(counter) + ".part");
  };
  vesk::test::write_file(part(live, 1), "live");
  vesk::test::write_file(part(dead, 1), "dead file");
  fs::create_directory(part(dead, 2));
  vesk::test::write_file(part(dead, 2) / "export", "dead folder");
  fs::create_directory(part(::getpid(), 3));
  vesk::test::write_file(part(dead, 4, "other.csv"), "another destination");
  vesk::test::write_file(folder / "orders.csv", "the destination");
  vesk::test::write_file(folder / "outside", "kept");
  // The sweep must remove this link itself and leave its target; the folder link below tests the
  // same for a recursive removal.
  fs::create_symlink(folder / "outside", part(dead, 5));
  fs::create_directory(folder / "inside");
  vesk::test::write_file(folder / "inside" / "kept", "kept");
  fs::create_directory_symlink(folder / "inside", part(dead, 6));

  std::set<pid_t> asked;
  sweep_stale_parts(*base::HeldFolder::open(folder), "orders.csv", [&](pid_t pid) {
    asked.insert(pid);
    return pid == live;
  });

  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
  // Gone are the dead process's parts 1, 2, 5 and 6: a file, a filled folder and two links. Its
  // part 4 stays because it belongs to other.csv.
  EXPECT_EQ(left, (std::set<std::string>{part(live, 1).filename().string(), part(::getpid(), 3).filename().string(),
                                         part(dead, 4, "other.csv").filename().string(), "orders.csv", "outside",
                                         "inside"}));
  EXPECT_EQ(vesk::test::read_file(folder / "outside"), "kept");
  EXPECT_EQ(vesk::test::read_file(folder / "inside" / "kept"), "kept");
  // This process's own parts are never asked about: they are in progress.
  EXPECT_EQ(asked, (std::set<pid_t>{live, dead}));
}

TEST(StaleParts, ARunningProcessCountsAsRunningAndAReapedOneDoesNot) {
  EXPECT_TRUE(process_running(::getpid()));
  EXPECT_TRUE(process_running(1));  // runs always; without the right to signal it, it still counts
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit skips the exit handlers and stream flushing that the child inherited from the test
  // program.
  if (child == 0) ::_exit(0);
  int status = 0;
  // Until it is reaped, an ended child stays in the process table as a zombie and its pid is still
  // taken.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(process_running(child));
}

}  // namespace
}  // namespace vesk::engine
