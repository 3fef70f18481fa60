/*
 * Saves queries through the engine into the fixture's store, then checks the returned record and,
 * through raw SQL, the table itself. SetUp stores one connection with an extra open database,
 * which the save helper reaches with the key pg@archive, or pg for the connection alone. The
 * helper fixes the SQL text, so tests vary only the id, key, title and author.
 */
#include "engine/runs/save_named_query.h"

#include <gtest/gtest.h>

#include "engine/connections/open_databases.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class SaveNamedQueryTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    SavedConnection pg = postgres("pg");
    pg.name = "Sales";
    pg.env = Environment::Qa;
    save_connection(pg);
    ASSERT_TRUE(save_open_databases(*store_, {{.connection = "pg", .database = "archive"}}));
  }
  core::Result<SavedQuery> save(std::optional<std::string> id, std::string key, std::string title,
                                std::optional<std::string> author = std::nullopt) {
    return save_named_query(engine(), std::move(id), key, title, "", "SELECT  1\n", std::move(author));
  }
};

TEST_F(SaveNamedQueryTest, RefusalsComeBeforeAnyWrite) {
  // Both the title and the connection are bad here, so getting the title message shows that the
  // title is checked first.
  auto blank = save(std::nullopt, "nobody", " \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Give this query a name.");
  EXPECT_EQ(blank.error().kind, core::ErrorKind::Other);
  auto removed = save(std::nullopt, "nobody", "Mine");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, "The connection was removed.");
  EXPECT_EQ(removed.error().kind, core::ErrorKind::NotFound);
  EXPECT_EQ(raw_->scalar("SELECT count(*) FROM saved_queries"), "0");
}

TEST_F(SaveNamedQueryTest, AStoreThatCannotBeReadKeepsItsOwnWords) {
  raw_->exec("DROP TABLE saved_queries");
  auto failed = save(std::nullopt, "pg", "Mine");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, core::ErrorKind::Other);
  EXPECT_NE(failed.error().message, "The connection was removed.");
}

TEST_F(SaveNamedQueryTest, SavingAgainKeepsTheCreationTime) {
  auto first = save(std::nullopt, "pg@archive", "  Monthly  ", "An agent");
  ASSERT_TRUE(first) << core::debug_string(first.error());
  EXPECT_EQ(first->title, "Monthly");
  // The title is trimmed, but the SQL keeps its double space and final newline.
  EXPECT_EQ(first->sql, "SELECT  1\n");
  EXPECT_EQ(first->connection_id, "pg");
  EXPECT_EQ(first->connection_name, "Sales");
  EXPECT_EQ(first->database, "archive");
  EXPECT_EQ(first->author, "An agent");
  EXPECT_EQ(first->created_at, first->updated_at);
  EXPECT_EQ(first->id.size(), 36u);

  // Plants a creation time that the clock wouldn't give. Getting 5 back shows that the second save
  // took it from the stored row, and the count of 1 shows that the same id replaced that row.
  raw_->exec("UPDATE saved_queries SET created_at = 5");
  auto again = save(first->id, "pg", "Monthly");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->created_at, 5);
  EXPECT_GE(again->updated_at, first->updated_at);
  EXPECT_EQ(again->env, Environment::Qa);
  EXPECT_EQ(raw_->scalar("SELECT count(*) || '|' || created_at FROM saved_queries"), "1|5");
}

}  // namespace
}  // namespace vesk::engine
