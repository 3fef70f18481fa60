#include "engine/connections/connection_removal.h"

#include <gtest/gtest.h>

#include "engine/connections/connection_keys.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/ui_state.h"
#include "engine/support/engine_fixture.h"
#include "engine/tables/kept_drafts.h"

namespace vesk::engine {
namespace {

class ConnectionRemoval : public test::EngineFixture {
 protected:
  void given(const char* id, const char* name, std::optional<std::string> group) {
    SavedConnection c = postgres(id);
    c.name = name;
    c.group_id = std::move(group);
    save_connection(c);
  }
  void put_prefs(std::string_view text) {
    StoreLock held = store_->lock();
    ASSERT_TRUE(ui_state_put(held, "ui.prefs", text));
  }
  core::Result<RemovedConnection> remove(const char* id) {
    return runtime_.block_on(remove_connection(engine_, id));
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    const auto loaded = load_saved_connections(*engine_);
    for (const auto& c : *loaded) out.push_back(c.id);
    return out;
  }
};

TEST_F(ConnectionRemoval, AGroupGoesWithItsLastMember) {
  struct Case {
    const char* name;
    std::optional<std::string> other_group;  // none: no other connection
    bool still_used;
  };
  const Case cases[] = {
      {"only member", std::nullopt, false},
      {"another member keeps it", "g", true},
      {"another group", "h", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw_->exec("DELETE FROM connections");
    given("a", "Shop", "g");
    if (c.other_group) given("b", "Blog", c.other_group);
    put_prefs(R"({"folded_groups":["g","h"],"expanded_envs":["a","b"],)"
              R"("groups":{"g":{"name":"Team","color":"Blue"}},)"
              R"("recent_tables":[{"connection_id":"a","schema":"s","name":"t"},)"
              R"({"connection_id":"a@db","schema":"s","name":"t"},{"connection_id":"b","schema":"s","name":"t"}]})");

    const auto removed = remove("a");
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(removed->group_key, "g");
    EXPECT_EQ(removed->group_still_used, c.still_used);

    const UiPrefs prefs = load_ui_prefs(*store_);
    EXPECT_EQ(prefs.folded_groups.contains("g"), c.still_used);
    EXPECT_EQ(prefs.groups.contains("g"), c.still_used);
    EXPECT_TRUE(prefs.folded_groups.contains("h"));
    EXPECT_EQ(prefs.expanded_envs, std::set<std::string>{"b"});
    ASSERT_EQ(prefs.recent_tables.size(), 2u);  // a database key's recent table stays
    EXPECT_EQ(prefs.recent_tables[0].connection_id, "a@db");
    EXPECT_EQ(prefs.recent_tables[1].connection_id, "b");
  }
}

TEST_F(ConnectionRemoval, OpenConnectionsAreClosedAndDraftsOfTheKeysDropped) {
  given("abc", "Shop", std::nullopt);
  given("abc2", "Other", std::nullopt);
  mark_open("abc", 3);
  insert_open_handle(engine(), 3, postgres("abc"), std::nullopt);
  insert_open_handle(engine(), 4, postgres("abc"), std::nullopt);
  {
    StoreLock held = store_->lock();
    ASSERT_TRUE(ui_state_put(held, "ui.drafts",
                             "{\"abc\\u001fshop\\u001fpublic\\u001ft\":{},\"abc@db\\u001fdb\\u001fs\\u001ft\":{},"
                             "\"abc2\\u001fx\\u001fs\\u001ft\":{}}"));
  }
  load_kept_drafts(engine());

  ASSERT_TRUE(remove("abc"));
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_TRUE(handles_of_connection(engine(), "abc").empty());
  EXPECT_TRUE(engine().sessions->connection_state("abc").is_closed());
  EXPECT_EQ(raw_->scalar("SELECT value FROM ui_state WHERE key = 'ui.drafts'"),
            "{\"abc2\\u001fx\\u001fs\\u001ft\":{\"columns\":[],\"updates\":[],\"inserts\":[],\"deletes\":[]}}");
  EXPECT_EQ(ids(), std::vector<std::string>{"abc2"});
}

TEST_F(ConnectionRemoval, FailuresSayWhatHappened) {
  const auto missing = remove("nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, core::ErrorKind::NotFound);
  EXPECT_EQ(missing.error().message, "There is no saved connection with that id");

  // The rows go before the secrets: a secret store failing afterwards still
  // lets the engine forget the connection, and the failure is answered.
  given("a", "Shop", "g");
  put_prefs(R"({"folded_groups":["g"],"expanded_envs":["a"]})");
  keychain_->fail_delete = "locked";
  const auto failed = remove("a");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Could not remove the connection: keychain: locked");
  EXPECT_TRUE(ids().empty());
  const UiPrefs prefs = load_ui_prefs(*store_);
  EXPECT_TRUE(prefs.folded_groups.empty());
  EXPECT_TRUE(prefs.expanded_envs.empty());
}

}  // namespace
}  // namespace vesk::engine
