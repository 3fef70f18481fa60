/*
 * Tests moving a query tab to another database and what can stop the move. A successful switch
 * opens a connection for the target database when needed and changes the tab's key, for example
 * from c to c@shop, with a fake server standing behind the connections. Tests compare the tab's
 * key, the stored list of open databases and the tab's busy mark, since a refused move must leave
 * them as they were. Also covered are the reader of edited result names and set_default_database,
 * which changes the saved connection.
 */
#include "engine/state/shell_state.h"
#include "engine/workspace/workspace.h"
#include "engine/connections/query_tab_database.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/connections/connection_keys.h"
#include "engine/connections/open_databases.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/fake_database_server.h"
#include "engine/support/table_drafts.h"

namespace vesk::engine {
namespace {

using Numbers = std::array<std::uint64_t, 3>;

TEST(ResultKeyReader, ReadsOnlyTheKeysOfEditedResults) {
  const std::string schema(result_pseudo_schema);
  struct Case {
    std::string schema;
    std::string name;
    std::optional<Numbers> numbers;
  };
  // A key has exactly three unsigned numbers, and a leading plus is accepted. 18446744073709551615
  // is the largest 64-bit value, so one more overflows and is refused. An empty part, a lone plus,
  // a minus sign and a space are refused too, as is a schema that differs from
  // result_pseudo_schema.
  const std::vector<Case> cases{
      {schema, "4:17:0", Numbers{4, 17, 0}},
      {schema, "+4:+0:18446744073709551615", Numbers{4, 0, 18446744073709551615u}},
      {schema, "4:17", std::nullopt},
      {schema, "4:17:0:1", std::nullopt},
      {schema, "4::0", std::nullopt},
      {schema, "+:1:2", std::nullopt},
      {schema, "-1:1:2", std::nullopt},
      {schema, "1:2:18446744073709551616", std::nullopt},
      {schema, "1:2: 3", std::nullopt},
      {"public", "4:17:0", std::nullopt},
      {"\x01resultx", "4:17:0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(result_key_reader(c.schema, c.name), c.numbers) << c.name;
}

// Tab 1 is a query tab on "c", which is open on handle 7 on "app".
class QueryTabDatabaseTest : public test::EngineFixture {
 protected:
  // The fake server is built on core_, so it comes after the base set-up. The open state, the
  // handle and the current database must then agree on handle 7 and app, since the tab's move
  // starts from them.
  void SetUp() override {
    EngineFixture::SetUp();
    save_connection(postgres("c"));
    server_.emplace(*core_);
    mark_open("c", 7);
    insert_open_handle(engine(), 7, postgres("c"), std::string("app"));
    engine().sessions->set_current_database("c", "app");
    add_tab(1, "c", true);
  }

  void add_tab(std::uint64_t id, std::string key, bool query) {
    std::lock_guard guard(engine().shell->workspace_mutex);
    TabKind kind = query ? TabKind{TabKind::Query{}} : TabKind{TabKind::Table{"public", "items"}};
    engine().shell->workspace.tabs.push_back(Tab{id, std::move(key), std::string("app"), std::move(kind)});
    // Keeps the next id above the ones given by hand, so that a tab numbered from it does not
    // clash with them.
    engine().shell->workspace.next_tab_id = std::max(engine().shell->workspace.next_tab_id, id + 1);
  }

  core::Result<WorkspaceDto> move(std::uint64_t tab, std::string database) {
    return runtime_.block_on(switch_query_tab_database(engine_, tab, std::move(database)));
  }

  // Copies the key while the lock is held; an unknown tab gives an empty string.
  std::string key_of(std::uint64_t tab) {
    std::lock_guard guard(engine().shell->workspace_mutex);
    const Tab* found = engine().shell->workspace.find_tab(tab);
    return found ? found->connection_id : "";
  }

  std::vector<std::string> open_keys() { return open_databases_of_connection(*store_, "c"); }

  std::optional<test::FakeDatabaseServer> server_;
};

TEST_F(QueryTabDatabaseTest, RefusalsLeaveTheTabWhereItWas) {
  add_tab(2, "c", false);
  add_tab(3, "c", true);
  add_tab(4, "closed", true);
  save_connection(postgres("closed"));
  {
    std::lock_guard guard(engine().shell->workspace_mutex);
    engine().shell->workspace.running.insert(3);
  }
  struct Case {
    std::uint64_t tab;
    std::string database;
    std::string message;
  };
  // Tab 9 does not exist, tab 2 shows a table, tab 3 is marked as running, and the connection of
  // tab 4 is saved but not open. locked and nowhere get the same message, so it does not tell
  // whether a database exists.
  const std::vector<Case> cases{
      {1, "  ", "Choose a database to switch to"},
      {9, "shop", "This query tab is closed."},
      {2, "shop", "Only a query tab can switch databases."},
      {3, "shop", "Stop the query and commit or roll back its transaction before switching databases."},
      {4, "shop", "Connect first, then switch the database"},
      {1, "locked", "That database is unavailable or you do not have access to it."},
      {1, "nowhere", "That database is unavailable or you do not have access to it."},
  };
  for (const Case& c : cases) {
    auto moved = move(c.tab, c.database);
    ASSERT_FALSE(moved) << c.tab << " " << c.database;
    EXPECT_EQ(moved.error().message, c.message);
  }
  EXPECT_EQ(key_of(1), "c");
  EXPECT_TRUE(open_keys().empty());
  // The busy mark of a refused switch is gone again.
  EXPECT_FALSE(tab_is_busy(engine(), 7, 1));
}

TEST_F(QueryTabDatabaseTest, TheTabMovesBesideTheConnectionAndBack) {
  // Once trimmed, the name is the database the tab is already on, so the call succeeds and nothing
  // is opened.
  auto same = move(1, " app ");
  ASSERT_TRUE(same);
  EXPECT_EQ(key_of(1), "c");
  EXPECT_TRUE(open_keys().empty());

  auto moved = move(1, "shop");
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(key_of(1), "c@shop");
  EXPECT_EQ(open_keys(), (std::vector<std::string>{"c@shop"}));
  EXPECT_TRUE(engine().sessions->connection_state("c@shop").if_open());
  EXPECT_TRUE(engine().sessions->connection_state("c").if_open());

  // Back to the database the plain connection is on: the plain key.
  auto back = runtime_.block_on(switch_query_tab_database(engine_, 1, "app"));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(key_of(1), "c");
  // The database opened for the tab stays open.
  EXPECT_EQ(open_keys(), (std::vector<std::string>{"c@shop"}));
}

TEST_F(QueryTabDatabaseTest, ADatabaseThatFailsToConnectIsClosedAgainWhenNoTabUsesIt) {
  // Unlike nowhere, broken gets as far as connecting, so the server's own error comes through. No
  // list entry may remain for it afterwards.
  auto moved = move(1, "broken");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "database is broken");
  EXPECT_EQ(key_of(1), "c");
  EXPECT_TRUE(open_keys().empty());
  EXPECT_FALSE(tab_is_busy(engine(), 7, 1));
}

TEST_F(QueryTabDatabaseTest, StagedEditsInAHeldResultStopTheSwitch) {
  // The first number in the result's name is the tab id: 1:40:0 belongs to tab 1 and 2:41:0 to tab
  // 2. Both sit on handle 7, so the check has to tell tabs apart by name.
  const TableKey result{std::string(result_pseudo_schema), "1:40:0", 7};
  const TableKey other_tab{std::string(result_pseudo_schema), "2:41:0", 7};
  engine().tables->open_view(7, other_tab);
  test::stage_table(engine(), 7, other_tab, {1, 0, 0});
  EXPECT_FALSE(tab_has_result_edits(engine(), 1));
  engine().tables->open_view(7, result);
  test::stage_table(engine(), 7, result, {0, 0, 1});
  EXPECT_TRUE(tab_has_result_edits(engine(), 1));
  auto moved = move(1, "shop");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "Apply or discard this query's result edits before switching databases.");
  EXPECT_TRUE(core_->kinds().empty());
}

TEST_F(QueryTabDatabaseTest, TheDefaultDatabaseTakesItsOwnSettingsAndReplacesTheRunTimeChoice) {
  ASSERT_TRUE(store_->update_connection_database("c", "app", Environment::Prod, true));
  // The key is cut back to c and the name is trimmed. The row for app supplies Prod and read-only,
  // which are written to the saved connection.
  ASSERT_TRUE(set_default_database(engine(), "c@anything", " app "));
  auto saved = find_saved_connection(engine(), "c");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->database, "app");
  EXPECT_EQ(saved->env, Environment::Prod);
  EXPECT_TRUE(saved->read_only);
  // SetUp had set a current database for c; choosing a default clears it.
  EXPECT_FALSE(engine().sessions->current_database("c"));

  // A database without its own row keeps the connection's settings.
  ASSERT_TRUE(set_default_database(engine(), "c", "shop"));
  saved = find_saved_connection(engine(), "c");
  EXPECT_EQ(saved->database, "shop");
  EXPECT_EQ(saved->env, Environment::Prod);

  auto blank = set_default_database(engine(), "c", " ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Choose a database to switch to");
  auto unknown = set_default_database(engine(), "gone", "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, core::ErrorKind::NotFound);
}

}  // namespace
}  // namespace vesk::engine
