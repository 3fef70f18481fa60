#include "engine/connections/connection_keys.h"

#include <gtest/gtest.h>

#include "engine/connections/open_databases.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/shell_state.h"
#include "engine/store/ui_state.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class ConnectionKeysTest : public test::EngineFixture {
 protected:
  void open_databases(std::vector<OpenDatabase> list) { ASSERT_TRUE(save_open_databases(*store_, list)); }
  void put_text(std::string_view key, std::string_view text) {
    StoreLock held = store_->lock();
    ASSERT_TRUE(ui_state_put(held, key, text));
  }
};

TEST_F(ConnectionKeysTest, KeysResolveExactlyAndDatabaseKeysOnlyWhileOpen) {
  SavedConnection abc = postgres("abc");
  abc.database = "main";
  abc.ssm = SsmSettings{};
  abc.ssm->local_port = 15432;
  save_connection(abc);
  open_databases({{"abc", "sales"}, {"other", "x"}});

  struct Case {
    const char* key;
    bool found;
    const char* database;
  };
  for (const Case& c : {Case{"abc", true, "main"}, Case{"ABC", false, ""}, Case{"abc ", false, ""},
                        Case{"abc@sales", true, "sales"}, Case{"abc@Sales", false, ""}, Case{"abc@stock", false, ""},
                        Case{"abc@", false, ""}, Case{"other@x", false, ""}}) {
    SCOPED_TRACE(c.key);
    auto found = find_saved_connection(engine(), c.key);
    ASSERT_EQ(found.has_value(), c.found);
    if (!c.found) {
      EXPECT_EQ(found.error().kind, core::ErrorKind::NotFound);
      EXPECT_EQ(found.error().message, "There is no saved connection with that id");
      EXPECT_FALSE(ensure_saved_connection(engine(), c.key));
      continue;
    }
    EXPECT_EQ(found->id, c.key);
    EXPECT_EQ(found->database, c.database);
    EXPECT_TRUE(ensure_saved_connection(engine(), c.key));
  }
  // A database copy opens an SSM forward of its own: its port is chosen anew.
  EXPECT_EQ(find_saved_connection(engine(), "abc")->ssm->local_port, 15432);
  auto copy = find_saved_connection(engine(), "abc@sales");
  EXPECT_FALSE(copy->ssm->local_port);
  EXPECT_EQ(copy->name, "abc");

  // A key splits at its first at sign; the rest is the database name.
  open_databases({{"abc", "a@b"}});
  EXPECT_EQ(find_saved_connection(engine(), "abc@a@b")->database, "a@b");
  EXPECT_FALSE(find_saved_connection(engine(), "abc@sales"));
  EXPECT_EQ(connection_id_of_key("abc@a@b"), "abc");
}

TEST_F(ConnectionKeysTest, KnownKeysFollowTheSavedConnectionsAndSendConnections) {
  save_connection(postgres("b"));
  save_connection(postgres("a"));
  open_databases({{"a", "x"}, {"gone", "y"}});
  auto pushes = engine().shell->push.subscribe();
  refresh_saved_connections(engine());
  EXPECT_EQ(engine().shell->known_keys, (std::set<std::string>{"a", "a@x", "b"}));
  auto push = pushes.try_recv();
  ASSERT_TRUE(push && push->has_value());
  EXPECT_TRUE(std::holds_alternative<ConnectionsPush>(**push));

  // Unreadable connections keep the set built last.
  raw_->exec("DROP TABLE connections");
  EXPECT_EQ(known_connection_keys(engine()), (std::set<std::string>{"a", "a@x", "b"}));
  EXPECT_TRUE(ensure_saved_connection(engine(), "a@x"));
}

TEST_F(ConnectionKeysTest, TheCurrentDatabaseComesFromTheRunTimeChoiceThenTheSavedOneThenTheList) {
  SavedConnection blank = postgres("blank");
  blank.database = "  ";
  save_connection(blank);
  SavedConnection named = postgres("named");
  named.database = "orders";
  save_connection(named);

  EXPECT_FALSE(connection_current_database(engine(), "blank"));
  engine().sessions->remember_databases("blank", {{"a", false}, {"b", true}});
  EXPECT_EQ(connection_current_database(engine(), "blank"), "b");
  EXPECT_EQ(connection_current_database(engine(), "named"), "orders");
  engine().sessions->set_current_database("named", "switched");
  EXPECT_EQ(connection_current_database(engine(), "named"), "switched");
  forget_connection_state(engine(), "named");
  forget_connection_state(engine(), "blank");
  EXPECT_EQ(connection_current_database(engine(), "named"), "orders");
  EXPECT_FALSE(connection_current_database(engine(), "blank"));
}

TEST_F(ConnectionKeysTest, TheEnvironmentOfAKeyPrefersItsOpenSession) {
  SavedConnection c = postgres("c");
  c.database = "db";
  save_connection(c);
  ASSERT_TRUE(store_->update_connection_database("c", "db", Environment::Qa, std::nullopt));
  EXPECT_EQ(connection_env(engine(), "c"), static_cast<std::uint8_t>(Environment::Qa));
  EXPECT_EQ(connection_env(engine(), "missing"), no_environment);
  insert_open_handle(engine(), 3, c, std::string("db"));
  set_handle_env(engine(), 3, Environment::Local);
  EXPECT_EQ(connection_env(engine(), "c"), static_cast<std::uint8_t>(Environment::Local));
}

TEST_F(ConnectionKeysTest, GroupKeysAndTheUnreadableNotice) {
  SavedConnection c = postgres("c");
  c.name = "Shop";
  EXPECT_EQ(connection_group_key(c), "Shop");
  c.group_id = " \t";
  EXPECT_EQ(connection_group_key(c), "Shop");
  c.group_id = " g ";
  EXPECT_EQ(connection_group_key(c), " g ");

  EXPECT_FALSE(unreadable_connections_notice({}));
  EXPECT_EQ(unreadable_connections_notice({{"1", "Prod", "bad port"}}),
            "1 saved connection could not be read and is left out: Prod (bad port).");
  EXPECT_EQ(unreadable_connections_notice({{"1", " ", "bad port"}, {"2", "B", "bad engine"}}),
            "2 saved connections could not be read and are left out: Unnamed (bad port), B (bad engine).");
}

TEST_F(ConnectionKeysTest, DroppingAnEntryAnnouncesItClosed) {
  auto& sessions = *engine().sessions;
  sessions.begin_connecting("c@x");
  auto changes = sessions.subscribe_changes();
  drop_connection_entry(engine(), "c@x");
  drop_connection_entry(engine(), "c@x");
  auto change = changes.try_recv();
  ASSERT_TRUE(change && change->has_value());
  EXPECT_EQ((*change)->connection_id, "c@x");
  EXPECT_TRUE((*change)->state.is_closed());
  EXPECT_FALSE(changes.try_recv());
}

TEST_F(ConnectionKeysTest, TheOpenDatabaseListReadsBothFormsAndNothingElse) {
  struct Case {
    const char* stored;
    std::vector<OpenDatabase> read;
  };
  const std::vector<Case> cases = {
      {R"([{"connection":"a","database":"x","extra":1},["b","y"]])", {{"a", "x"}, {"b", "y"}}},
      {R"({"connection":"a","database":"x"})", {}},
      {R"([{"connection":"a"}])", {}},
      {R"([{"connection":"a","database":"x","database":"y"}])", {}},
      {R"([["a","x","z"]])", {}},
      {R"([] x)", {}},
      {"not json", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    put_text("ui.open_databases", c.stored);
    EXPECT_EQ(read_open_databases(*store_), c.read);
  }
  open_databases({{"a", "x"}, {"b", "y"}, {"a", "z"}});
  EXPECT_EQ(raw_->scalar("SELECT value FROM ui_state WHERE key = 'ui.open_databases'"),
            R"([{"connection":"a","database":"x"},{"connection":"b","database":"y"},{"connection":"a","database":"z"}])");
  EXPECT_EQ(open_databases_of_connection(*store_, "a"), (std::vector<std::string>{"a@x", "a@z"}));
  EXPECT_TRUE(open_databases_of_connection(*store_, "c").empty());
}

TEST_F(ConnectionKeysTest, AFailedSaveOfTheOpenDatabasesSaysWhat) {
  raw_->exec("DROP TABLE ui_state");
  auto saved = save_open_databases(*store_, {{"a", "x"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, core::ErrorKind::Other);
  EXPECT_TRUE(saved.error().message.starts_with("Could not save the open databases: local database: "))
      << saved.error().message;
}

}  // namespace
}  // namespace vesk::engine
