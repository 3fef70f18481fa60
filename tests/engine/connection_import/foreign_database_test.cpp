/*
 * Runs ForeignDatabase against small SQLite files in a temporary folder to check its limits: a
 * step budget, a stop from another thread, a cap on value length and the refusal of views.
 * step_once returns the raw SQLite code, and end_of translates it into the reason the reading
 * ended.
 */
#include "engine/connection_import/foreign_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "support/temp_dir.h"

namespace vesk::engine::connection_import {
namespace {

// count(*) has to consume every row before it returns one, so a single sqlite3_step on this never
// finishes by itself.
const char kEndless[] = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";

std::filesystem::path empty_database(const test::TempDir& dir) {
  const std::filesystem::path path = dir.path() / "other.db";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // SQLite writes no schema until something changes, so this table is what makes the file a real
  // database.
  sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return path;
}

int step_once(const ForeignDatabase& db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  // Any prepare error is reduced to SQLITE_ERROR, so callers cannot tell a refusal at prepare from
  // one while stepping.
  if (sqlite3_prepare_v2(db.get(), sql, -1, &statement, nullptr) != SQLITE_OK) return SQLITE_ERROR;
  const int rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  return rc;
}

// A statement that computes without end ends at its step budget, or when
// its caller's stop is raised from another thread while it runs.
TEST(ForeignDatabase, AnEndlessStatementEndsAtItsBudgetOrItsCallersStop) {
  test::TempDir dir;
  const std::filesystem::path path = empty_database(dir);
  {
    auto db = ForeignDatabase::open(path, ForeignReadLimits{.steps = 100'000});
    ASSERT_TRUE(db);
    const int rc = step_once(*db, kEndless);
    EXPECT_EQ(rc, SQLITE_INTERRUPT);
    EXPECT_EQ(db->end_of(rc), ForeignReadEnd::over_budget);
  }

  // The stop may come before the schema is read, or while the statement
  // runs: either way the reading ends as stopped.
  auto stop = std::make_shared<ForeignReadStop>();
  ForeignReadEnd end = ForeignReadEnd::other;
  std::thread reader([&] {
    // open takes no stop argument; the scope supplies it, so it must exist on this thread before
    // open runs.
    const ForeignReadScope scope(stop);
    auto db = ForeignDatabase::open(path);
    end = db ? db->end_of(step_once(*db, kEndless)) : db.error();
  });
  stop->request();
  // The join also makes it valid to read end, which the other thread writes without a lock.
  reader.join();
  EXPECT_EQ(end, ForeignReadEnd::stopped);
}

TEST(ForeignDatabase, ValuesOverTheLengthCapAndViewsAreRefusedByTheEngine) {
  test::TempDir dir;
  const std::filesystem::path path = dir.path() / "other.db";
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  sqlite3_exec(writer, "CREATE TABLE t (x); CREATE VIEW v AS SELECT 1 AS x;", nullptr, nullptr, nullptr);
  sqlite3_close(writer);

  auto db = ForeignDatabase::open(path, ForeignReadLimits{.value_bytes = 1000});
  ASSERT_TRUE(db);
  const int rc = step_once(*db, "SELECT zeroblob(1001)");
  EXPECT_EQ(rc, SQLITE_TOOBIG);
  EXPECT_EQ(db->end_of(rc), ForeignReadEnd::too_large);
  // The cap is inclusive: 1000 bytes pass and 1001 do not.
  EXPECT_EQ(step_once(*db, "SELECT zeroblob(1000)"), SQLITE_ROW);
  EXPECT_EQ(step_once(*db, "SELECT * FROM v"), SQLITE_ERROR);
  EXPECT_EQ(db->is_stored_table("t"), true);
  EXPECT_EQ(db->is_stored_table("v"), false);
  EXPECT_EQ(db->is_stored_table("missing"), false);
}

}  // namespace
}  // namespace vesk::engine::connection_import
