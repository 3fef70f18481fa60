// Taking in the older release's data folder: the snapshot of its database,
// the files that come along and those that never do.

#include "server/startup/older_data.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/support/raw_db.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vesk::server::copy_older_data;
using vesk::server::CopyOutcome;

// Runs copy_older_data between two sibling folders and checks both the outcome it reports and what
// is on disk afterwards. Folders makes the older side at once but leaves the fresh one absent, so
// a test can tell whether the call created it. Tests that need a real source call
// make_older_database, whose single row can then be looked for in the copy.
struct Folders {
  vesk::test::TempDir dir;
  fs::path older = dir.path() / "Harrowfin";
  fs::path fresh = dir.path() / "VESK";

  Folders() { fs::create_directories(older); }

  void make_older_database() {
    vesk::test::RawDb db(older / "harrowfin.db");
    db.exec("CREATE TABLE notes(n TEXT); INSERT INTO notes VALUES ('kept');");
  }
};

// Makes the parent folders first, so a test can name a nested file directly.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(OlderData, NothingToTakeIn) {
  Folders f;
  auto outcome = copy_older_data(f.fresh, f.older);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, CopyOutcome::Kind::Skipped);
  EXPECT_EQ(outcome->reason, CopyOutcome::SkipReason::NoSource);

  fs::create_directories(f.older / "harrowfin.db");
  outcome = copy_older_data(f.fresh, f.older);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->reason, CopyOutcome::SkipReason::NoSource) << "a folder is not a database";
  // A skip must not leave even an empty new folder behind.
  EXPECT_FALSE(fs::exists(f.fresh));
}

TEST(OlderData, ExistingNewDatabaseIsLeftAlone) {
  Folders f;
  f.make_older_database();
  fs::create_directories(f.fresh);
  // The link leads nowhere, so a check that follows links, as fs::exists does, would report
  // nothing here. The name being taken is enough to stop the copy.
  fs::create_symlink("nowhere", f.fresh / "vesk.db");
  const auto outcome = copy_older_data(f.fresh, f.older);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, CopyOutcome::Kind::Skipped);
  EXPECT_EQ(outcome->reason, CopyOutcome::SkipReason::TargetExists);
}

TEST(OlderData, CopiesTheDatabaseAndTheFilesThatBelongToTheOwner) {
  Folders f;
  f.make_older_database();
  write(f.older / "known_hosts", "older hosts");
  write(f.older / "keymap.json", "{}");
  write(f.older / "themes" / "dark.json", "{}");
  // The name "electron" is left out only at the top: "electron/cache" below is junk, this deeper
  // one is kept.
  write(f.older / "deep" / "electron" / "kept.txt", "x");
  // These are left out by name. Case does not matter, as "notes.TMP" shows, and the rule reaches
  // into subfolders, as "themes/t.tmp" shows.
  for (const char* junk : {"notes.TMP", "x.partial", "backup~", ".tmp123", "y.part", "z.temp",
                           "w.vesk-migrating", "instance.lock", "electron/cache", "themes/t.tmp"}) {
    write(f.older / junk, "junk");
  }
  // A link is passed over even though the file it leads to is copied.
  fs::create_symlink(f.older / "keymap.json", f.older / "link.json");
  // With "known_hosts" on both sides the newer one stays, which is why it is not among the three
  // files counted below.
  write(f.fresh / "known_hosts", "newer hosts");

  const auto outcome = copy_older_data(f.fresh, f.older);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->kind, CopyOutcome::Kind::Copied);
  EXPECT_EQ(outcome->files_copied, 3u);  // keymap.json, themes/dark.json, deep/electron/kept.txt

  EXPECT_EQ(vesk::test::read_file(f.fresh / "known_hosts"), "newer hosts");
  EXPECT_TRUE(fs::exists(f.fresh / "deep" / "electron" / "kept.txt"));
  for (const char* absent : {"notes.TMP", "x.partial", "backup~", ".tmp123", "electron", "instance.lock",
                             "link.json", "harrowfin.db", "vesk.db.partial", "themes/t.tmp", "w.vesk-migrating"}) {
    // symlink_status looks at the entry itself, so a copied link would be found even if its target
    // were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.fresh / absent))) << absent;
  }
  EXPECT_EQ(vesk::test::file_mode(f.fresh / "vesk.db"), 0600u);
  vesk::test::RawDb copy(f.fresh / "vesk.db");
  EXPECT_EQ(copy.rows("SELECT n FROM notes"), std::vector<std::string>{"kept"});

  // The first run made "vesk.db", so a second run stops there and overwrites nothing.
  const auto again = copy_older_data(f.fresh, f.older);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->reason, CopyOutcome::SkipReason::TargetExists);
}

TEST(OlderData, LinkToADatabaseCountsAsPresent) {
  Folders f;
  f.make_older_database();
  fs::rename(f.older / "harrowfin.db", f.dir.path() / "real.db");
  // Unlike "link.json" above, a link under the database's own name is followed.
  fs::create_symlink(f.dir.path() / "real.db", f.older / "harrowfin.db");
  const auto outcome = copy_older_data(f.fresh, f.older);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->kind, CopyOutcome::Kind::Copied);
}

TEST(OlderData, FailedSnapshotLeavesNoDatabase) {
  Folders f;
  // A plain file counts as a source whatever it holds, so the result is an error and not a skip.
  write(f.older / "harrowfin.db", "this is not a database file at all, just text");
  const auto outcome = copy_older_data(f.fresh, f.older);
  EXPECT_FALSE(outcome);
  // A "vesk.db" left here would make the next attempt skip with TargetExists, and the older data
  // would never come over.
  EXPECT_FALSE(fs::exists(f.fresh / "vesk.db"));
  EXPECT_FALSE(fs::exists(f.fresh / "vesk.db.partial"));
}

}  // namespace
