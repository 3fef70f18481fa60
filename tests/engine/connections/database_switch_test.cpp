/*
 * Covers moving an open connection to another database of the same server. check_database_switch
 * is tested alone for the order of its refusals, and switch_connection_database is run whole
 * against a fake server. A switch reserves a slot for its key, refuses or asks for consent before
 * it opens anything, and puts the previous database back if the new one fails. The tests read the
 * result from the outcome, the session registry's current database and the ordered list of opens.
 */
#include "engine/state/shell_state.h"
#include "engine/workspace/workspace.h"
#include "engine/connections/database_switch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/shell/close_tabs.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/fake_database_server.h"
#include "engine/support/table_drafts.h"

namespace vesk::engine {
namespace {

using Outcome = DatabaseSwitchOutcome;

// Returns a pointer into the outcome, or null if it is not a refusal. The outcome must outlive the
// pointer, so callers keep it in a local variable.
const core::VeskError* refusal_of(const Outcome& outcome) {
  if (const auto* refused = std::get_if<Outcome::Refused>(&outcome.value)) return &refused->error;
  return nullptr;
}

// A server with the databases "app" (current), "shop", "locked" (no
// connect right) and "broken" (never opens).
class DatabaseSwitchTest : public test::EngineFixture {
 protected:
  // Saves "c" but does not open it; tests that need a session call open_on, and one below relies
  // on the connection being closed.
  void SetUp() override {
    EngineFixture::SetUp();
    save_connection(postgres("c"));
    server_.emplace(*core_);
  }

  // Records the open connection in three places that a switch reads: its state, its handle and its
  // current database. They must carry the same key and handle. The saved connection names no
  // database; "app" is only the current choice.
  void open_on(std::uint64_t handle, std::string_view key = "c") {
    mark_open(key, handle);
    insert_open_handle(engine(), handle, postgres(std::string(key)), std::string("app"));
    engine().sessions->set_current_database(key, "app");
  }

  Outcome do_switch(std::string key, std::string database, bool consent = false) {
    return runtime_.block_on(switch_connection_database(engine_, std::move(key), std::move(database), consent));
  }

  // The databases the core was asked to open, in order.
  std::vector<std::string> opened_on() const {
    std::vector<std::string> names;
    // An empty string stands for a spec without a database, which is how reopening the plain saved
    // connection shows up in the list.
    for (const core::ConnectionSpec& spec : server_->opened()) names.push_back(spec.database.value_or(""));
    return names;
  }

  std::optional<test::FakeDatabaseServer> server_;
};

TEST_F(DatabaseSwitchTest, TheChecksRefuseInTheirOrder) {
  struct Case {
    core::EngineKind kind;
    std::optional<std::string> current;
    std::string database;
    ConnectionState state;
    std::optional<std::string> refusal;  // none: goes ahead
    std::optional<std::uint64_t> handle;
  };
  // The 9 is the handle that a permitted switch must return, so the expected handles below follow
  // from it.
  const ConnectionState open{ConnectionState::Open{9, {}, {}}};
  const ConnectionState closed{ConnectionState::Closed{}};
  const ConnectionState connecting{ConnectionState::Connecting{}};
  const ConnectionState lost{ConnectionState::Lost{core::VeskError::other("gone")}};
  // The rows fix the order. SQLite is refused even for "main" to "main", so the engine is checked
  // before the names are compared. The same database is accepted while closed, so that comparison
  // comes before the state check, and it returns no handle because there is nothing to switch.
  // Names are compared exactly: "App" to "app" is a real switch.
  const std::vector<Case> cases{
      {core::EngineKind::Postgres, "app", "  ", open, "Choose a database to switch to", {}},
      {core::EngineKind::Sqlite, "main", "main", open, "A SQLite file has no other databases to switch to", {}},
      {core::EngineKind::Postgres, "app", " app ", closed, std::nullopt, std::nullopt},
      {core::EngineKind::Postgres, "app", "shop", connecting, "This connection is still connecting", {}},
      {core::EngineKind::Postgres, "app", "shop", closed, "Connect first, then switch the database", {}},
      {core::EngineKind::Postgres, "app", "shop", lost, "Connect first, then switch the database", {}},
      {core::EngineKind::Postgres, std::nullopt, "shop", open, std::nullopt, 9},
      {core::EngineKind::MySql, "App", "app", open, std::nullopt, 9},
  };
  for (const Case& c : cases) {
    auto checked = check_database_switch(c.kind, c.current, c.database, c.state);
    if (c.refusal) {
      ASSERT_FALSE(checked) << c.database;
      EXPECT_EQ(checked.error().message, *c.refusal);
    } else {
      ASSERT_TRUE(checked) << c.database << ": " << checked.error().message;
      EXPECT_EQ(checked->handle, c.handle) << c.database;
    }
  }
}

TEST_F(DatabaseSwitchTest, RefusalsChangeNothing) {
  open_on(7);
  save_connection(sqlite("f"));
  struct Case {
    std::string key;
    std::string database;
    std::string message;
  };
  // The first rows fail on the request or the saved connection. The last two get as far as the
  // server's list of databases, which knows no "nowhere" and gives no right to connect to
  // "locked".
  const std::vector<Case> cases{
      {"c@shop", "app", "An added database stays on its database. Add another one beside it instead"},
      {"c", " ", "Choose a database to switch to"},
      {"nobody", "shop", "There is no saved connection with that id"},
      {"f", "main", "A SQLite file has no other databases to switch to"},
      {"c", "nowhere", "The server has no database with that name: nowhere"},
      {"c", " locked ", "Your user cannot connect to that database"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = do_switch(c.key, c.database);
    const core::VeskError* error = refusal_of(outcome);
    ASSERT_TRUE(error) << c.key << " " << c.database;
    EXPECT_EQ(error->message, c.message);
  }
  // After all refusals the choice is still "app", nothing was opened and the slot is free. A slot
  // left behind would block later switches of "c".
  EXPECT_EQ(engine().sessions->current_database("c"), "app");
  EXPECT_TRUE(opened_on().empty());
  EXPECT_FALSE(engine().database_switches->contains("c"));
}

TEST_F(DatabaseSwitchTest, TheSameDatabaseLoadsNothingAndASecondSwitchOfTheKeyIsRefused) {
  // Already there: Switched with the present state, even while closed.
  engine().sessions->set_current_database("c", "app");
  const Outcome same = do_switch("c", "app");
  ASSERT_TRUE(std::holds_alternative<Outcome::Switched>(same.value));
  EXPECT_TRUE(std::get<Outcome::Switched>(same.value).state.is_closed());
  // No call of any kind reached the core, so the server was not even asked for its databases.
  EXPECT_TRUE(core_->kinds().empty());

  // Holding the slot by hand stands in for a switch that is still running. The slot belongs to one
  // key, so "d" can begin at the same time, and resetting it lets "c" begin again.
  auto slot = begin_database_switch(engine().database_switches, "c");
  ASSERT_TRUE(slot);
  const Outcome busy = do_switch("c", "shop");
  ASSERT_TRUE(refusal_of(busy));
  EXPECT_EQ(refusal_of(busy)->message, "Another database switch on this connection is still running");
  EXPECT_TRUE(begin_database_switch(engine().database_switches, "d"));
  slot.reset();
  EXPECT_TRUE(begin_database_switch(engine().database_switches, "c"));
}

TEST_F(DatabaseSwitchTest, UnsavedWorkAsksForConsentWithTheCombinedCounts) {
  open_on(7);
  // Two tables with staged work on the key's handle (one of them saving) and
  // two tabs with open work; a tab's staged edits are the tables' own, so
  // only the tables count them.
  engine().tables->open_view(7, {"public", "orders"});
  test::stage_table(engine(), 7, {"public", "orders"}, {2, 1, 0});
  engine().tables->open_view(7, {"public", "items"});
  engine().tables->set_saving(7, {"public", "items"}, true);
  // Tabs 1 and 2 belong to "c". Tab 3 belongs to another connection and is given the same kinds of
  // work below, so the counts come out too high if tabs are not filtered by key.
  for (auto [id, key] : {std::pair<std::uint64_t, std::string>{1, "c"}, {2, "c"}, {3, "other"}}) add_query_tab(id, key);
  {
    // The inner block releases the workspace lock before the switch runs, as the switch has to
    // read the same workspace to count the work.
    std::lock_guard guard(engine().shell->workspace_mutex);
    Workspace& workspace = engine().shell->workspace;
    workspace.in_transaction.insert({1, 3});
    workspace.staged_edits[2] = 1;
    workspace.staged_edits[3] = 1;
    workspace.running.insert({2, 3});
  }

  const Outcome asked = do_switch("c", "shop");
  ASSERT_TRUE(std::holds_alternative<Outcome::NeedsConsent>(asked.value));
  // Tab 2's staged edit must not be added to the tables' edits. Until consent is given, the choice
  // stays "app" and nothing is opened.
  EXPECT_EQ(std::get<Outcome::NeedsConsent>(asked.value).counts, (UnsavedWorkCounts{4, 1, 2, 2, 2, 3, 1}));
  EXPECT_EQ(engine().sessions->current_database("c"), "app");
  EXPECT_TRUE(opened_on().empty());

  // The same request with consent goes through despite the staged work, and opens "shop" once.
  const Outcome switched = do_switch("c", "shop", true);
  ASSERT_TRUE(std::holds_alternative<Outcome::Switched>(switched.value));
  EXPECT_TRUE(std::get<Outcome::Switched>(switched.value).state.if_open());
  EXPECT_EQ(engine().sessions->current_database("c"), "shop");
  EXPECT_EQ(opened_on(), (std::vector<std::string>{"shop"}));
}

TEST_F(DatabaseSwitchTest, ADatabaseThatFailsToOpenPutsThePreviousChoiceBackAndReopensIt) {
  // Runs once with a current database chosen and once without, because what has to be restored
  // differs.
  for (const bool had_choice : {true, false}) {
    SCOPED_TRACE(had_choice);
    // Clears what the previous round left behind: the recorded opens, the choice and the open
    // state. The second round then uses handle 8, not 7.
    server_->forget_opens();
    engine().sessions->forget_current_database("c");
    engine().sessions->mark_connection_closed("c", false);
    open_on(7 + (had_choice ? 0 : 1));
    // Must follow open_on, which itself sets the choice to "app".
    if (!had_choice) engine().sessions->forget_current_database("c");

    const Outcome outcome = do_switch("c", "broken");
    ASSERT_TRUE(std::holds_alternative<Outcome::Failed>(outcome.value)) << outcome.value.index();
    const auto& failed = std::get<Outcome::Failed>(outcome.value);
    // The first state tells why the requested database did not open, and the second is the
    // connection after going back, which is open again.
    ASSERT_TRUE(std::holds_alternative<ConnectionState::Failed>(failed.first.value));
    EXPECT_EQ(std::get<ConnectionState::Failed>(failed.first.value).error.message, "database is broken");
    EXPECT_TRUE(failed.second.if_open());
    const std::vector<std::string> opened = opened_on();
    // Fatal, because the two entries are read by index below: the failed attempt, then the reopen.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "broken");
    if (had_choice) {
      EXPECT_EQ(opened[1], "app");
      EXPECT_EQ(engine().sessions->current_database("c"), "app");
    } else {
      // No choice before: the saved connection (no database) opens again.
      EXPECT_EQ(opened[1], "");
      EXPECT_NE(engine().sessions->current_database("c"), "broken");
    }
    // The slot is released after a failure too, so the user can try another database at once.
    EXPECT_FALSE(engine().database_switches->contains("c"));
  }
}

}  // namespace
}  // namespace vesk::engine
