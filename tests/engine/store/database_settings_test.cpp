/*
 * Checks how per-database settings of a connection are stored, updated, listed and read back. Each
 * test writes through the store and compares the result with raw table rows, or plants raw rows
 * and reads them through the store. The free functions take the lock object held by the caller,
 * while the store methods are called without one.
 */
#include "engine/store/database_settings.h"

#include <gtest/gtest.h>

#include "engine/store/store.h"
#include "engine/support/store_fixture.h"

namespace vesk::engine {
namespace {

using DatabaseSettingsRows = test::StoreFixture;
using Rows = std::vector<std::string>;

TEST_F(DatabaseSettingsRows, EmptySettingsAreStoredAsNoRow) {
  auto held = store_->lock();
  // The environment alone keeps this row. An explicit false is saved as 0, whereas an unset value
  // becomes NULL, as the two expected rows show.
  ASSERT_TRUE(write_connection_database(held, "c", {"shop", Environment::Qa, false, false}));
  ASSERT_TRUE(write_connection_database(held, "c", {"hidden", std::nullopt, std::nullopt, true}));
  EXPECT_EQ(raw_->rows("SELECT * FROM connection_databases ORDER BY name"),
            (Rows{"c|hidden|NULL|NULL|1", "c|shop|qa|0|0"}));
  // Writing only unset values deletes the existing shop row, and for a name without a row it
  // creates none.
  ASSERT_TRUE(write_connection_database(held, "c", {"shop", std::nullopt, std::nullopt, false}));
  ASSERT_TRUE(write_connection_database(held, "c", {"never", std::nullopt, std::nullopt, false}));
  EXPECT_EQ(raw_->rows("SELECT name FROM connection_databases"), (Rows{"hidden"}));
  EXPECT_EQ(query_connection_database(held, "c", "shop").value(), std::nullopt);
}

TEST_F(DatabaseSettingsRows, UpdateReplacesEnvironmentAndRuleButKeepsHidden) {
  ASSERT_TRUE(store_->update_connection_database("c", "a", Environment::Prod, true));
  EXPECT_EQ(store_->connection_database("c", "a").value(),
            (DatabaseSettings{"a", Environment::Prod, true, false}));
  ASSERT_TRUE(store_->update_connection_database("c", "a", std::nullopt, std::nullopt));
  EXPECT_EQ(store_->connection_database("c", "a").value(), std::nullopt);

  // Planted with raw SQL because the update call takes no hidden argument. Clearing both values
  // must then leave the row, since hidden is still 1.
  raw_->exec("INSERT INTO connection_databases VALUES ('c', 'h', 'dev', 1, 1)");
  ASSERT_TRUE(store_->update_connection_database("c", "h", std::nullopt, std::nullopt));
  EXPECT_EQ(raw_->rows("SELECT * FROM connection_databases"), (Rows{"c|h|NULL|NULL|1"}));
}

TEST_F(DatabaseSettingsRows, ListIsInByteOrderAndNamesAreExact) {
  for (const char* name : {"shop", " shop", "Shop", "apps"}) {
    ASSERT_TRUE(store_->update_connection_database("c", name, Environment::Dev, std::nullopt));
  }
  ASSERT_TRUE(store_->update_connection_database("other", "x", Environment::Dev, std::nullopt));
  std::vector<std::string> names;
  const auto listed = store_->list_connection_databases("c").value();
  for (const auto& s : listed) names.push_back(s.name);
  // A space (0x20) sorts before S (0x53), a (0x61) and s (0x73). The row of the other connection
  // is left out.
  EXPECT_EQ(names, (Rows{" shop", "Shop", "apps", "shop"}));
}

TEST_F(DatabaseSettingsRows, UnknownEnvironmentFailsTheRead) {
  // One unreadable row fails the whole list, yet a single read fails only for b and still succeeds
  // for a.
  raw_->exec("INSERT INTO connection_databases VALUES ('c', 'a', 'dev', NULL, 0), ('c', 'b', 'staging', NULL, 0)");
  auto listed = store_->list_connection_databases("c");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().what(), "saved data is damaged: env staging");
  auto one = store_->connection_database("c", "b");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().what(), "saved data is damaged: env staging");
  EXPECT_TRUE(store_->connection_database("c", "a"));
}

}  // namespace
}  // namespace vesk::engine
