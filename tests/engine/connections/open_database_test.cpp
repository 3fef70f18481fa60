/*
 * Opens and closes extra databases beside saved connections and checks the places that must agree:
 * the stored list of open databases, the pushes sent to the shell, and the connection states and
 * handles. A connection is given by its id or by a key such as c@shop, which open_database cuts
 * back to c. Closing through close_open_database edits the list, while close_open_database_task
 * also disconnects what is open.
 */
#include "engine/connections/open_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/broadcast.h"
#include <algorithm>

#include "engine/connections/connection_keys.h"
#include "engine/connections/open_databases.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/shell_state.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class OpenDatabaseTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    save_connection(postgres("c"));
    save_connection(postgres("d"));
    // Subscribing comes last, so whatever the two saves send is not counted by the tests.
    pushes_.emplace(engine().shell->push.subscribe());
  }

  // Reads the stored list itself, so entries show in the order they were opened.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const OpenDatabase& entry : read_open_databases(*store_)) out.push_back(entry.connection + "@" + entry.database);
    return out;
  }

  // Drains the receiver, so each call counts what arrived since the one before.
  std::size_t pushed() {
    std::size_t count = 0;
    while (pushes_->try_recv()) ++count;
    return count;
  }

  std::optional<base::BroadcastReceiver<EnginePush>> pushes_;
};

TEST_F(OpenDatabaseTest, OpeningListsEachDatabaseOnceUnderItsKey) {
  auto first = open_database(engine(), "c", "  shop ");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, "c@shop");
  EXPECT_EQ(pushed(), 1u);

  // The trimmed name is already on the list: the call still succeeds with the same key, but sends
  // no push.
  auto again = open_database(engine(), "c", "shop");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "c@shop");
  EXPECT_EQ(pushed(), 0u);

  // A key names its connection: the database opens beside the connection.
  auto beside = open_database(engine(), "c@shop", "stock");
  ASSERT_TRUE(beside);
  EXPECT_EQ(*beside, "c@stock");
  EXPECT_EQ(listed(), (std::vector<std::string>{"c@shop", "c@stock"}));
  EXPECT_TRUE(find_saved_connection(engine(), "c@stock"));
}

TEST_F(OpenDatabaseTest, OpeningRefusesWhatCannotBeOpened) {
  save_connection(sqlite("f"));
  struct Case {
    std::string connection;
    std::string database;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{"c", " \t", "Name a database to open"},
                                         {"f", "main", "A SQLite file is one database"},
                                         {"gone", "shop", "There is no saved connection with that id"}}) {
    auto opened = open_database(engine(), c.connection, c.database);
    ASSERT_FALSE(opened) << c.connection;
    EXPECT_EQ(opened.error().message, c.message);
  }
  // None of the refusals may leave an entry behind.
  EXPECT_TRUE(listed().empty());
}

TEST_F(OpenDatabaseTest, ClosingRemovesOneOrAllAndAFailedSaveIsReported) {
  ASSERT_TRUE(open_database(engine(), "c", "a"));
  ASSERT_TRUE(open_database(engine(), "d", "a"));
  ASSERT_TRUE(open_database(engine(), "c", "b"));
  ASSERT_TRUE(close_open_database(engine(), "c", std::string("b")));
  EXPECT_EQ(listed(), (std::vector<std::string>{"c@a", "d@a"}));
  // Closing a database that is not on the list succeeds and changes nothing. Without a name, the
  // databases of c go and d@a stays.
  ASSERT_TRUE(close_open_database(engine(), "c", std::string("not open")));
  ASSERT_TRUE(close_open_database(engine(), "c", std::nullopt));
  EXPECT_EQ(listed(), (std::vector<std::string>{"d@a"}));

  // Both triggers act on the list's key alone, so an update or an insert of it fails while other
  // writes still work.
  raw_->exec(
      "CREATE TRIGGER refuse_list BEFORE UPDATE ON ui_state WHEN OLD.key = 'ui.open_databases' "
      "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  raw_->exec(
      "CREATE TRIGGER refuse_list_insert BEFORE INSERT ON ui_state WHEN NEW.key = 'ui.open_databases' "
      "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  auto failed = close_open_database(engine(), "d", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Could not save the open databases: ")) << failed.error().message;
  EXPECT_EQ(listed(), (std::vector<std::string>{"d@a"}));
}

TEST_F(OpenDatabaseTest, TheListingAddsTheOpenDatabasesOfConnectionsThatStillExist) {
  ASSERT_TRUE(open_database(engine(), "d", "x"));
  ASSERT_TRUE(open_database(engine(), "c", "y"));
  ASSERT_TRUE(store_->delete_connection("d"));
  auto listing = list_open_databases(engine());
  ASSERT_TRUE(listing);
  std::vector<std::string> ids;
  for (const SavedConnection& c : *listing) ids.push_back(c.id + ":" + c.database.value_or(""));
  // With d deleted, neither it nor d@x is listed. The plain connection has no database of its own
  // and ends in a bare colon; the derived one carries y.
  EXPECT_EQ(ids, (std::vector<std::string>{"c:", "c@y:y"}));
}

TEST_F(OpenDatabaseTest, TheCloseTaskDisconnectsAndTakesOnlyADatabaseKeyOffTheList) {
  ASSERT_TRUE(open_database(engine(), "c", "shop"));
  // Each key gets an open state and a handle, 5 for c@shop and 6 for c, so the task has something
  // to disconnect.
  mark_open("c@shop", 5);
  insert_open_handle(engine(), 5, postgres("c@shop"), std::string("shop"));
  mark_open("c", 6);
  insert_open_handle(engine(), 6, postgres("c"), std::string("app"));

  // Closing the plain key c ends its connection but leaves c@shop listed, because that entry
  // stands for a database key of its own.
  auto plain = runtime_.block_on(close_open_database_task(engine_, "c", false));
  ASSERT_TRUE(plain && plain->closed());
  EXPECT_TRUE(engine().sessions->connection_state("c").is_closed());
  EXPECT_EQ(listed(), (std::vector<std::string>{"c@shop"}));

  auto database = runtime_.block_on(close_open_database_task(engine_, "c@shop", false));
  ASSERT_TRUE(database && database->closed());
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(handles_of_connection(engine(), "c@shop").empty());
  // The entry itself is gone, not just closed.
  const auto states = engine().sessions->list_connection_states();
  EXPECT_TRUE(std::ranges::none_of(states, [](const auto& s) { return s.first == "c@shop"; }));
}

}  // namespace
}  // namespace vesk::engine
