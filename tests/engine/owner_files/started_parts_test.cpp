/*
 * Checks the records, kept in the state database, of temporary files whose saves have started, and
 * the sweep that uses them to clean up after writers that died. Recording returns a key, which
 * later serves to forget that one record. The sweep goes through the records, removes the parts of
 * dead writers and drops those records, while running writers keep both. The tests also insert
 * records by hand, to show that a record alone can't direct a removal at other files.
 */
#include "engine/owner_files/started_parts.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/owner_files/save_path.h"
#include "engine/support/store_fixture.h"
#include "support/files.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

constexpr pid_t live = 4242;
constexpr pid_t dead = 5353;

std::string part_name(pid_t pid, int counter, const std::string& file_name = "orders.dump") {
  return temp_save_name_prefix(file_name) + std::to_string(pid) + "-" + std::to_string(counter) + ".part";
}

// store_ is what the calls under test use, while raw_ runs SQL directly, so records can be counted
// or forged without passing through those calls.
class StartedParts : public vesk::test::StoreFixture {
 protected:
  std::string record(const fs::path& folder, const std::string& part, const std::string& file_name = "orders.dump") {
    return record_started_part(*store_, *base::HeldFolder::open(folder), part, file_name);
  }
  std::set<std::string> records() {
    const auto rows = raw_->rows("SELECT key FROM ui_state WHERE key LIKE 'parts.started.%'");
    return {rows.begin(), rows.end()};
  }
  void sweep() {
    // The callback would call this process dead too. Its records and parts survive in the first
    // test, so the sweep must tell its own pid apart without relying on this answer.
    sweep_started_parts(*store_, [](pid_t pid) { return pid == live; });
  }
};

TEST_F(StartedParts, AStartRemovesTheDeadWritersPartsAndKeepsTheRunningOnes) {
  vesk::test::TempDir owner;
  const fs::path folder = fs::canonical(owner.path());
  vesk::test::write_file(folder / part_name(dead, 1), "dead file");
  fs::create_directory(folder / part_name(dead, 2));
  vesk::test::write_file(folder / part_name(dead, 2) / "export", "dead folder");
  vesk::test::write_file(folder / "outside", "kept");
  fs::create_symlink(folder / "outside", folder / part_name(dead, 3));
  vesk::test::write_file(folder / part_name(live, 4), "running");
  vesk::test::write_file(folder / part_name(::getpid(), 5), "this process's");
  // Parts 1 to 3 are a file, a filled folder and a link, so one sweep meets each kind.
  for (int counter = 1; counter <= 3; ++counter) record(folder, part_name(dead, counter));
  record(folder, part_name(dead, 6));  // killed before the part was made
  const std::string running = record(folder, part_name(live, 4));
  const std::string own = record(folder, part_name(::getpid(), 5));
  {
    vesk::test::TempDir gone;  // a record whose folder went since
    record(gone.path(), part_name(dead, 7));
  }
  // Five records name the dead pid in this folder or the vanished one, counters 1, 2, 3, 6 and 7;
  // the other two are the running writer's and this process's.
  ASSERT_EQ(records().size(), 7u);

  sweep();
  // The records for part 6, which was never made, and part 7, whose folder is gone, must go as
  // well, or they would stay in the database with nothing left to remove.
  EXPECT_EQ(records(), (std::set<std::string>{running, own}));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"outside", part_name(live, 4), part_name(::getpid(), 5)}));
  EXPECT_EQ(vesk::test::read_file(folder / "outside"), "kept");

  forget_started_part(*store_, running);
  EXPECT_EQ(records(), std::set<std::string>{own});
}

// Records as another program could have written them into the state
// database: only a name of exactly the part form, in the folder the record
// names and reached the way it was, is ever removed.
TEST_F(StartedParts, ARecordNamingAnythingButAPartInItsOwnFolderRemovesNothing) {
  vesk::test::TempDir owner;
  const fs::path folder = fs::canonical(owner.path());
  fs::create_directory(folder / "inner");
  // This folder has to exist for the path case below. The name "x/../inner/orders.dump" gets a
  // leading dot as a part, and ".x/../inner/" then resolves to the inner folder, where the file
  // written below would be hit.
  fs::create_directory(folder / ".x");
  vesk::test::write_file(folder / "victim.txt", "kept");
  const std::string dead_part = part_name(dead, 1);
  // What the part of a name holding "/" would reach.
  const std::string through = "orders.dump.vesk-" + std::to_string(dead) + "-1.part";
  vesk::test::write_file(folder / "inner" / through, "kept");
  // In the third case part and name agree with each other, so a comparison of the two would pass;
  // the slash in the name is what must rule it out.
  const struct {
    std::string what;
    std::string value;
  } cases[] = {
      {"the destination itself", R"({"folder":")" + folder.string() + R"(","part":"victim.txt","name":"victim.txt"})"},
      {"a part of another name", R"({"folder":")" + folder.string() + R"(","part":")" + part_name(dead, 1, "x") +
                                     R"(","name":"victim.txt"})"},
      {"a path through a folder", R"({"folder":")" + folder.string() + R"(","part":".x/../inner/)" + through +
                                      R"(","name":"x/../inner/orders.dump"})"},
      {"a relative folder", R"({"folder":"inner","part":")" + dead_part + R"(","name":"orders.dump"})"},
      {"no record", "not json"},
      {"a field missing", R"({"folder":")" + folder.string() + R"(","part":")" + dead_part + R"("})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter keeps the keys distinct, and the shared prefix makes the sweep and records()
    // pick these rows up.
    raw_->exec("INSERT INTO ui_state (key, value) VALUES ('parts.started.tampered" + std::to_string(n++) + "', '" +
               c.value + "')");
  }
  // The recorded folder is replaced by a link to another folder holding a
  // part of the same name.
  vesk::test::TempDir elsewhere;
  fs::create_directory(folder / "switched");
  // Recorded while this is still a real folder. No part is written into it, so the plain remove
  // below finds it empty and the link can take its place.
  record(folder / "switched", dead_part);
  vesk::test::write_file(fs::path(elsewhere.path()) / dead_part, "kept");
  fs::remove(folder / "switched");
  fs::create_directory_symlink(elsewhere.path(), folder / "switched");

  sweep();
  // Records that can't be acted on are dropped too, not kept for the next start.
  EXPECT_EQ(records(), std::set<std::string>{});
  EXPECT_EQ(vesk::test::read_file(folder / "victim.txt"), "kept");
  EXPECT_EQ(vesk::test::read_file(folder / "inner" / through), "kept");
  EXPECT_EQ(vesk::test::read_file(fs::path(elsewhere.path()) / dead_part), "kept");
}

TEST_F(StartedParts, TheRecordsKeepTheirBoundAndTheNewestStay) {
  vesk::test::TempDir owner;
  std::vector<std::string> keys;
  // Five more than the bound are recorded without a sweep, so the recording itself must discard
  // old ones, even though their names carry a running pid.
  for (std::size_t i = 0; i < started_parts_kept + 5; ++i) {
    keys.push_back(record(owner.path(), part_name(live, static_cast<int>(i))));
    ASSERT_FALSE(keys.back().empty());
  }
  const std::set<std::string> kept = records();
  EXPECT_EQ(kept.size(), started_parts_kept);
  EXPECT_FALSE(kept.contains(keys.front()));
  EXPECT_TRUE(kept.contains(keys.back()));
}

}  // namespace
}  // namespace vesk::engine
