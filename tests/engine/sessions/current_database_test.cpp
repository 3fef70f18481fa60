/*
 * Checks that a database chosen at run time is laid over a copy of the saved connection along with
 * that database's read-only flag, and that a copy stays as it was when none is chosen or the
 * engine is SQLite.
 */
#include "engine/sessions/current_database.h"

#include <gtest/gtest.h>

#include "engine/sessions/sessions_registry.h"
#include "engine/store/store.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class CurrentDatabaseTest : public test::EngineFixture {};

TEST_F(CurrentDatabaseTest, TheRunTimeDatabaseReplacesTheSavedOneWithItsReadOnlyFlag) {
  SavedConnection c = save_connection(postgres("c"));
  // These settings belong to "sales" alone and have no effect until it is the current database.
  ASSERT_TRUE(store_->update_connection_database("c", "sales", Environment::Prod, true));

  SavedConnection unchanged = c;
  apply_current_database(engine(), unchanged);
  EXPECT_EQ(unchanged, c);

  engine().sessions->set_current_database("c", "sales");
  SavedConnection applied = c;
  apply_current_database(engine(), applied);
  EXPECT_EQ(applied.database, "sales");
  EXPECT_TRUE(applied.read_only);
  // Only the read-only flag comes from the settings of "sales"; its Prod environment is not
  // carried over.
  EXPECT_EQ(applied.env, c.env);

  SavedConnection file = c;
  // "sales" is still current for this id, so it is the engine kind that keeps the copy unchanged.
  file.engine = core::EngineKind::Sqlite;
  file.file = "/tmp/x.sqlite";
  SavedConnection kept = file;
  apply_current_database(engine(), kept);
  EXPECT_EQ(kept, file);
}

}  // namespace
}  // namespace vesk::engine
