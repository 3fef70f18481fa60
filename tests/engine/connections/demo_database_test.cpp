/*
 * Opens the demo shop through the engine and then reads the resulting file with the sqlite3
 * command-line shell, so the contents are judged independently of the engine's own reading. The
 * first open creates the folder, the file and one saved connection, and later opens must find that
 * connection again. The file's user_version decides what happens to an existing file: version 1 is
 * completed to 2, and version 3 is refused.
 */
#include "engine/connections/demo_database.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/connections/connection_keys.h"
#include "engine/support/engine_fixture.h"
#include "support/process.h"

namespace vesk::engine {
namespace {

class DemoDatabaseTest : public test::EngineFixture {
 protected:
  std::filesystem::path demo_file() { return dir_.path() / "demo" / "shop.sqlite"; }
  // One query through the sqlite3 shell, its output trimmed of the last line end.
  std::string shell(const std::string& sql) {
    // Each call is a process of its own, so it sees only what has been committed to the file. A
    // failing statement is reported through the exit code with the shell's error text, and
    // whatever was printed is still returned.
    const auto result = test::run_process({"/usr/bin/sqlite3", demo_file().string(), sql}, {});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string out = result.out;
    // Only the last line end goes, so line breaks between several rows would stay in the text.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::size_t saved_count() { return load_saved_connections(*engine_)->size(); }
};

TEST_F(DemoDatabaseTest, AFreshFolderGetsTheShopAndOneConnection) {
  const auto first = open_demo_database(*engine_);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->created);
  EXPECT_EQ(first->connection.name, "Demo shop");
  EXPECT_EQ(first->connection.label, "Demo");
  EXPECT_EQ(first->connection.env, Environment::Local);
  EXPECT_EQ(first->connection.file, demo_file().string());
  // Only the owner may enter the folder. perms::all also covers the set-id and sticky bits, so a
  // stray one of those would fail the comparison as well.
  EXPECT_EQ(std::filesystem::status(demo_file().parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  const std::pair<const char*, const char*> rules[] = {
      {"PRAGMA user_version", "2"},
      {"SELECT (SELECT count(*) FROM users) || ' ' || (SELECT count(*) FROM products) || ' ' || "
       "(SELECT count(*) FROM orders) || ' ' || (SELECT count(*) FROM order_items)",
       "100 24 400 800"},
      {"SELECT name, plan, age, country, active, phone, created_at FROM users WHERE id = 1",
       "Zaza Dezod|free|21|United States|1|+1-202-555-0001|2026-01-02 01:00:00"},
      {"SELECT name, plan, age, country, active, phone IS NULL FROM users WHERE id = 100",
       "Ruv Zira|enterprise|30|Brazil|1|0"},
      {"SELECT preferences FROM users WHERE id = 3", R"({"theme":"light","newsletter":false,"interests":["design","technology"]})"},
      {"SELECT email LIKE 'user7@example.%' FROM users WHERE id = 7", "1"},
      {"SELECT name, printf('%.2f', price), stock, category FROM products WHERE id = 1",
       "Studio notebook|11.75|19|Accessories"},
      {"SELECT description IS NULL FROM products WHERE id = 5", "1"},
      {"SELECT user_id, status FROM orders WHERE id = 1", "8|shipped"},
      {"SELECT group_concat(id || ':' || product_id || 'x' || quantity, ' ') FROM order_items WHERE order_id = 1",
       "1:6x2 2:11x3"},
      {"SELECT count(*) FROM orders WHERE abs(total - (SELECT sum(quantity * unit_price) FROM order_items "
       "WHERE order_id = orders.id)) > 0.005",
       "0"},
      {"SELECT count(*) FROM sqlite_master WHERE name IN ('active_users', 'customer_revenue', 'audit_log', "
       "'users_audit_update', 'wishlists', 'wishlist_notes', 'wishlists_high_priority')",
       "7"},
      {"SELECT count(*) FROM pragma_table_xinfo('order_items') WHERE name = 'line_total'", "1"},
      {"SELECT count(*) FROM wishlists", "3"},
  };
  for (const auto& [sql, expected] : rules) EXPECT_EQ(shell(sql), expected) << sql;

  // A second call stores nothing and finds the same connection.
  const auto second = open_demo_database(*engine_);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->connection.id, first->connection.id);
  EXPECT_EQ(saved_count(), 1u);
  // Opening the demo also records its connection as expanded in the stored interface preferences.
  EXPECT_TRUE(load_ui_prefs(*store_).expanded_envs.contains(first->connection.id));
}

TEST_F(DemoDatabaseTest, OlderFilesAreCompletedAndNewerOnesRefused) {
  ASSERT_TRUE(open_demo_database(*engine_));
  struct Case {
    const char* name;
    const char* prepare;
    const char* failure;  // null: ends at version 2
  };
  // The rows share one file and run in order, each starting from what the one before left. Version
  // 3 has to be last, because that file is refused and stays at 3. The second row turns back only
  // the version number, so completing the file must cope with a column and tables that already
  // exist.
  const Case cases[] = {
      {"version 1 without line_total",
       "DROP VIEW active_users; DROP TABLE wishlist_notes; DROP TABLE wishlists; "
       "ALTER TABLE order_items DROP COLUMN line_total; PRAGMA user_version = 1;",
       nullptr},
      {"version 1 with line_total", "PRAGMA user_version = 1;", nullptr},
      {"version 3", "PRAGMA user_version = 3;", "This demo database was created by a newer VESK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell(c.prepare);
    const auto opened = open_demo_database(*engine_);
    if (c.failure) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, c.failure);
      // A refused file must be left as it was, its version number included.
      EXPECT_EQ(shell("PRAGMA user_version"), "3");
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(shell("PRAGMA user_version"), "2");
    EXPECT_EQ(shell("SELECT count(*) FROM pragma_table_xinfo('order_items') WHERE name = 'line_total'"), "1");
    EXPECT_EQ(shell("SELECT count(*) FROM wishlist_notes"), "2");
  }
}

TEST_F(DemoDatabaseTest, AFileInTheWayOfTheFolder) {
  // The temporary stream is closed at the end of this statement, so the plain file is in place
  // before the demo folder is asked for.
  std::ofstream(dir_.path() / "demo") << "not a folder";
  const auto opened = open_demo_database(*engine_);
  ASSERT_FALSE(opened);
  // Only the start is compared, because the text after the colon depends on the system's own
  // error.
  EXPECT_TRUE(opened.error().message.starts_with("Could not create the demo folder: ")) << opened.error().message;
  EXPECT_EQ(saved_count(), 0u);
}

}  // namespace
}  // namespace vesk::engine
