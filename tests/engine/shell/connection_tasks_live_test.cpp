// The shell's connection tasks through the real core bridge on PostgreSQL,
// with a login role of the test's own (not a superuser): switching a
// connection's database, removing a connection, closing open databases and
// disconnecting, each refused on open work unless forced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base/async/sleep.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "core/engines/postgres/pg_queries.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/open_database.h"
#include "engine/connections/open_databases.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/shell/connection_tasks.h"
#include "engine/shell/switch_database.h"
#include "engine/state/shell_state.h"
#include "engine/support/live_engine_fixture.h"
#include "engine/support/table_drafts.h"
#include "engine/workspace/workspace.h"
#include "support/driver_test_support.h"
#include "support/live_pg_role_fixture.h"
#include "support/pg_test_database.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace support = ::vesk::test;
using Outcome = DatabaseSwitchOutcome;

// "first" (the saved database), "second", and "closed", which the role may
// not connect to.
class ConnectionTasksLiveTest : public support::LivePgRoleFixture {
 protected:
  // GoogleTest's skip or fatal failure inside the base SetUp returns from that function alone, so
  // this override has to look for it and stop before it uses an engine or databases that were not
  // set up.
  void SetUp() override {
    LivePgRoleFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    (void)known_connection_keys(engine());
  }

  // Gives 0 for a key that is not open. Tests read 0 as closed, and compare a handle taken before
  // an operation with one taken after it to see that the session was left alone.
  std::uint64_t handle_of(const std::string& key) {
    const ConnectionState state = engine().sessions->connection_state(key);
    return state.if_open() ? state.if_open()->handle : 0;
  }

  // Opens "second" beside the connection and connects it; its key.
  std::string open_second() {
    // EXPECT is used here because ASSERT needs a function that returns void. The new database
    // shares the saved connection "c" but has a key, a session and tabs of its own.
    auto key = open_database(engine(), "c", second_->name());
    EXPECT_TRUE(key);
    EXPECT_TRUE(connect(*key).if_open());
    return *key;
  }

  // Puts the tab straight into the workspace and marks its id in the chosen sets. No statement
  // reaches the server, so the "transaction" or "running query" exists just as this mark, which is
  // what the tasks under test count.
  std::uint64_t query_tab(const std::string& key, bool in_transaction = false, bool running = false) {
    std::lock_guard guard(engine().shell->workspace_mutex);
    Workspace& w = engine().shell->workspace;
    const std::uint64_t id = w.push_tab(key, TabKind{TabKind::Query{"Q", "", "", {}}});
    if (in_transaction) w.in_transaction.insert(id);
    if (running) w.running.insert(id);
    return id;
  }

  // Copies the ids out under the lock, in workspace order, so that a caller can compare them
  // without holding the mutex.
  std::vector<std::uint64_t> tabs_of(const std::string& key) {
    std::lock_guard guard(engine().shell->workspace_mutex);
    std::vector<std::uint64_t> ids;
    for (const Tab& tab : engine().shell->workspace.tabs) {
      if (tab.connection_id == key) ids.push_back(tab.id);
    }
    return ids;
  }

  // Reads the stored connection, not the live session. The result is empty both when "c" has been
  // removed and when it has no database saved.
  std::optional<std::string> saved_database() {
    auto saved = find_saved_connection(engine(), "c");
    return saved ? saved->database : std::nullopt;
  }

  // Keeps just the outcome. A test that needs another field of the result, such as the previous
  // database, or another connection id calls switch_database itself.
  Outcome do_switch(const std::string& database, bool force = false) {
    auto switched = within(switch_database(engine_, "c", database, force));
    return switched ? switched->outcome : Outcome{};
  }

  // The role's server sessions, waited for until none is left (a closed
  // client's backend leaves the activity view shortly after).
  std::size_t role_sessions_after_close() {
    // The watcher must not log in as the role under test: it would find its own session in the
    // view and the count could never reach zero.
    auto watcher = support::run(core::PgConnection::connect(support::pg_options(*pg_)));
    EXPECT_TRUE(watcher);
    std::size_t count = 0;
    // Up to 250 rounds with a 20 ms pause make about 5 seconds of waiting, plus the time of the
    // queries. A session that stays open therefore ends as a nonzero count and not as a hang.
    for (int i = 0; i < 250; ++i) {
      // Built anew in each round because the call below moves it away.
      std::vector<std::optional<std::string>> params{role_};
      auto rows = support::run(core::pg_fetch_rows(*watcher, "SELECT 1 FROM pg_stat_activity WHERE usename = $1",
                                                   std::move(params)));
      EXPECT_TRUE(rows);
      // A failed query also gives 0 and ends the loop, but the expectation above has already
      // failed the test by then.
      count = rows ? rows->size() : 0;
      if (count == 0) break;
      support::run(base::sleep_for(std::chrono::milliseconds(20)));
    }
    return count;
  }
};

// Gives text for any outcome, so it serves both to compare an expected refusal and to explain a
// failed assertion that wanted another outcome.
std::string refusal_of(const Outcome& outcome) {
  const auto* refused = std::get_if<Outcome::Refused>(&outcome.value);
  return refused ? refused->error.message : "(not refused)";
}

TEST_F(ConnectionTasksLiveTest, ASwitchStoresTheDatabaseAndReopensThereAndBack) {
  ASSERT_TRUE(connect("c").if_open());
  // The name is padded with two spaces in front and one behind. The checks below compare with the
  // bare name, so the padding must be gone before the name is stored or used to connect.
  const Outcome there = do_switch("  " + second_->name() + " ");
  ASSERT_TRUE(std::holds_alternative<Outcome::Switched>(there.value)) << refusal_of(there);
  EXPECT_EQ(saved_database(), second_->name());
  // The stored database and the live session's database are separate state, and a switch has to
  // move both.
  EXPECT_EQ(connection_current_database(engine(), "c"), second_->name());
  ASSERT_NE(handle_of("c"), 0u);

  const Outcome back = do_switch(first_->name());
  ASSERT_TRUE(std::holds_alternative<Outcome::Switched>(back.value)) << refusal_of(back);
  EXPECT_EQ(saved_database(), first_->name());

  // Already there: nothing stored, the connection untouched.
  const std::uint64_t handle = handle_of("c");
  // An equal handle is the evidence that the session was not closed and opened again on the way to
  // this Switched outcome.
  EXPECT_TRUE(std::holds_alternative<Outcome::Switched>(do_switch(first_->name()).value));
  EXPECT_EQ(handle_of("c"), handle);
}

TEST_F(ConnectionTasksLiveTest, TheSwitchRefusalsLeaveTheConnectionAsItWas) {
  SavedConnection file;
  file.id = file.name = "s";
  file.engine = core::EngineKind::Sqlite;
  file.file = "/tmp/none.sqlite";
  // "s" is saved without a password and never connected, so its file does not have to exist.
  save(file, std::nullopt);
  ASSERT_TRUE(connect("c").if_open());
  const std::uint64_t handle = handle_of("c");
  struct Case {
    std::string id;
    std::string database;
    std::string message;
  };
  // Each case stops at a different rule: a name that is blank once trimmed, a name the server does
  // not know, an engine without databases to switch between, and the key of an added database in
  // place of the connection's own id.
  const std::vector<Case> cases = {
      {"c", " \t", "Choose a database to switch to"},
      {"c", "no_such_db", "The server has no database with that name: no_such_db"},
      {"s", "main2", "A SQLite file has no other databases to switch to"},
      {"c@" + first_->name(), second_->name(), "An added database stays on its database. Add another one beside it instead"},
  };
  for (const Case& c : cases) {
    auto switched = within(switch_database(engine_, c.id, c.database, false));
    ASSERT_TRUE(switched);
    EXPECT_EQ(refusal_of(switched->outcome), c.message);
  }
  auto unknown = within(switch_database(engine_, "nobody", second_->name(), false));
  ASSERT_TRUE(unknown);
  // The error kind is what matters for an unknown id, so this looks into the refusal itself, where
  // refusal_of would give just the message.
  const auto* not_found = std::get_if<Outcome::Refused>(&unknown->outcome.value);
  ASSERT_NE(not_found, nullptr);
  EXPECT_EQ(not_found->error.kind, core::ErrorKind::NotFound);

  {
    // A second switch while one runs is refused at once.
    auto running = begin_database_switch(engine().database_switches, "c");
    // This object stands for a switch in progress on "c" and has to stay in scope over the call
    // below.
    ASSERT_TRUE(running);
    EXPECT_EQ(refusal_of(do_switch(second_->name())), "Another database switch on this connection is still running");
  }
  // Checked once after all the refusals: one that had stored a name or reopened the session would
  // show here.
  EXPECT_EQ(handle_of("c"), handle);
  EXPECT_EQ(saved_database(), first_->name());
}

TEST_F(ConnectionTasksLiveTest, OpenWorkInADatabaseTabStopsTheSwitchUntilForced) {
  ASSERT_TRUE(connect("c").if_open());
  const std::string beside = open_second();
  // The transaction belongs to the added database, not to "c" itself. The switch is asked of "c",
  // so it has to look at the work under the connection's other keys too.
  query_tab(beside, true);
  const Outcome asked = do_switch(second_->name());
  const auto* consent = std::get_if<Outcome::NeedsConsent>(&asked.value);
  ASSERT_NE(consent, nullptr) << refusal_of(asked);
  // The same tab is counted twice, once as a tab and once as a transaction.
  EXPECT_EQ(consent->counts.tabs, 1u);
  EXPECT_EQ(consent->counts.transactions, 1u);
  // Consent is asked for before anything is stored, so the old database is still the saved one.
  EXPECT_EQ(saved_database(), first_->name());

  EXPECT_TRUE(std::holds_alternative<Outcome::Switched>(do_switch(second_->name(), true).value));
  EXPECT_EQ(saved_database(), second_->name());
}

TEST_F(ConnectionTasksLiveTest, ADatabaseThatCannotBeOpenedPutsThePreviousOneBack) {
  ASSERT_TRUE(connect("c").if_open());
  // This database exists, so it passes the name check that turns away "no_such_db". The attempt
  // fails later, when the role tries to connect.
  auto switched = within(switch_database(engine_, "c", closed_->name(), false));
  ASSERT_TRUE(switched);
  const auto* failed = std::get_if<Outcome::Failed>(&switched->outcome.value);
  ASSERT_NE(failed, nullptr) << refusal_of(switched->outcome);
  // The pair holds two states: first the failed attempt on the new database, then the connection
  // as it stands after the return to the previous one.
  EXPECT_TRUE(std::holds_alternative<ConnectionState::Failed>(failed->first.value));
  EXPECT_TRUE(failed->second.if_open());
  EXPECT_EQ(switched->previous, first_->name());
  // The saved name has to go back together with the session, or the next connect would try the
  // database that cannot be opened.
  EXPECT_EQ(saved_database(), first_->name());
  EXPECT_EQ(connection_current_database(engine(), "c"), first_->name());
}

TEST_F(ConnectionTasksLiveTest, RemovalIsRefusedOnOpenWorkAndThenTakesEverythingApart) {
  ASSERT_TRUE(connect("c").if_open());
  const std::string beside = open_second();
  const std::uint64_t plain = query_tab("c");
  const std::uint64_t busy = query_tab(beside, true);
  // Kept edits of a table no tab shows count as one more affected item.
  support::keep_table_draft(engine(), handle_of("c"), TableKey{"public", "t", handle_of("c")}, {2, 0, 0});

  auto refused = within(remove_connection_command(engine_, "c", false));
  ASSERT_TRUE(refused);
  const auto* work = std::get_if<UnsavedWork>(&refused->value);
  ASSERT_NE(work, nullptr);
  // The counts cover both keys: one tab on "c" and one beside it, with the transaction on the
  // latter. The kept draft adds 1 to the edits, while the 2 changes inside it appear under staged.
  EXPECT_EQ(work->tabs, 2u);
  EXPECT_EQ(work->transactions, 1u);
  EXPECT_EQ(work->edits, 1u);
  EXPECT_EQ(work->staged.changes, 2u);
  // From here to the draft check, the refused removal must have left every part in place: the
  // saved connection, the tabs of both keys, the added database and the kept edits.
  EXPECT_TRUE(find_saved_connection(engine(), "c"));
  EXPECT_EQ(tabs_of("c"), std::vector<std::uint64_t>{plain});
  EXPECT_EQ(tabs_of(beside), std::vector<std::uint64_t>{busy});
  EXPECT_EQ(open_databases_of_connection(*engine().store, "c"), std::vector<std::string>{beside});
  EXPECT_EQ(engine().tables->kept_draft_keys_of(handle_of("c")).size(), 1u);

  // A database key removes its whole connection.
  auto removed = within(remove_connection_command(engine_, beside, true));
  ASSERT_TRUE(removed);
  const auto* done = std::get_if<ConnectionRemoval>(&removed->value);
  ASSERT_NE(done, nullptr);
  // The command was given the database's key, yet it reports the connection that owns it.
  EXPECT_EQ(done->removed.id, "c");
  // Both keys' tabs are dropped and listed in the order in which they were opened.
  EXPECT_EQ(done->dropped_tabs, (std::vector<std::uint64_t>{plain, busy}));
  EXPECT_FALSE(find_saved_connection(engine(), "c"));
  EXPECT_TRUE(tabs_of("c").empty() && tabs_of(beside).empty());
  EXPECT_TRUE(open_databases_of_connection(*engine().store, "c").empty());
  // Asks the server itself, since an empty store and workspace would not reveal a session left
  // open there.
  EXPECT_EQ(role_sessions_after_close(), 0u);
}

TEST_F(ConnectionTasksLiveTest, ClosingDatabasesChecksEveryKeyFirstAndKeepsTheConnectionsOwnTabs) {
  ASSERT_TRUE(connect("c").if_open());
  const std::string beside = open_second();
  const std::uint64_t own = query_tab("c");
  const std::uint64_t busy = query_tab(beside, true);

  // The connection's own key holds nothing; its database's does: none closes.
  auto refused = within(close_database_command(engine_, "c", false));
  ASSERT_TRUE(refused);
  ASSERT_TRUE(std::holds_alternative<UnsavedWork>(refused->value));
  // Both sessions are still open, which shows that the check over all keys comes before the first
  // close.
  EXPECT_NE(handle_of("c"), 0u);
  EXPECT_NE(handle_of(beside), 0u);

  {
    std::lock_guard guard(engine().shell->workspace_mutex);
    // Takes away the mark but leaves the tab. A plain query tab does not hold up the close below,
    // which needs no force and drops the tab.
    engine().shell->workspace.in_transaction.erase(busy);
  }
  auto one = within(close_database_command(engine_, beside, false));
  ASSERT_TRUE(one);
  EXPECT_TRUE(std::holds_alternative<DatabasesClosed>(one->value));
  EXPECT_EQ(handle_of(beside), 0u);
  EXPECT_NE(handle_of("c"), 0u);
  EXPECT_TRUE(tabs_of(beside).empty());
  EXPECT_TRUE(open_databases_of_connection(*engine().store, "c").empty());

  // The added database is opened once more so that closing "c" has two sessions to end.
  const std::string again = open_second();
  auto all = within(close_database_command(engine_, "c", false));
  ASSERT_TRUE(all);
  EXPECT_TRUE(std::holds_alternative<DatabasesClosed>(all->value));
  EXPECT_EQ(handle_of("c"), 0u);
  EXPECT_EQ(handle_of(again), 0u);
  // The tab of the connection's own key outlives its session, whereas closing the added database
  // dropped that database's tab.
  EXPECT_EQ(tabs_of("c"), std::vector<std::uint64_t>{own});
}

TEST_F(ConnectionTasksLiveTest, DisconnectCountsEveryKeyOfTheConnectionAndTheReconnectStepIsRefusedUntilForced) {
  ASSERT_TRUE(connect("c").if_open());
  const std::string beside = open_second();
  // A running query without a transaction, again on the added database, while the disconnect is
  // asked of "c".
  query_tab(beside, false, true);
  auto refused = within(disconnect_command(engine_, "c", false));
  ASSERT_TRUE(refused);
  const auto* work = std::get_if<UnsavedWork>(&refused->value);
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->running, 1u);
  EXPECT_NE(handle_of("c"), 0u);

  auto forced = within(disconnect_command(engine_, "c", true));
  ASSERT_TRUE(forced);
  EXPECT_TRUE(std::holds_alternative<Disconnected>(forced->value));
  EXPECT_TRUE(engine().sessions->connection_state("c").is_closed());
  // Unlike a close, a disconnect keeps the tabs of the added database.
  EXPECT_EQ(tabs_of(beside).size(), 1u);

  ASSERT_TRUE(connect("c").if_open());
  query_tab("c", true);
  auto held = within(reconnect_tabs_connection(engine_, "c", false));
  ASSERT_TRUE(held);
  // This step answers held work with a CloseReport, where the commands above answer with
  // UnsavedWork.
  EXPECT_TRUE(std::holds_alternative<CloseReport>(held->value));
  auto reopened = within(reconnect_tabs_connection(engine_, "c", true));
  ASSERT_TRUE(reopened);
  const auto* state = std::get_if<ConnectionState>(&reopened->value);
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->if_open());
}

// The same tasks on MariaDB, where a database is a schema of the server: a
// database of the test's own beside the test database.
class ConnectionTasksMariaDbTest : public support::LiveEngineFixture {
 protected:
  void SetUp() override {
    LiveEngineFixture::SetUp();
    VESK_REQUIRE_MYSQL(my);
    my_ = my;
    std::random_device random;
    // The process id and a random number below 1,000,000 keep runs that share a server apart, as
    // in "vt_sw_4711_52".
    other_ = "vt_sw_" + std::to_string(::getpid()) + "_" + std::to_string(random() % 1000000u);
    ASSERT_TRUE(admin("CREATE DATABASE `" + other_ + "`"));
    SavedConnection c;
    c.id = c.name = "c";
    c.engine = core::EngineKind::MySql;
    c.host = my_->host;
    c.port = my_->port;
    c.username = my_->user;
    c.database = my_->database;
    save(c, my_->password);
    (void)known_connection_keys(engine());
  }

  void TearDown() override {
    // The engine fixture is torn down first, so the database is dropped after the engine's part of
    // the test has ended.
    LiveEngineFixture::TearDown();
    // GoogleTest calls TearDown even when SetUp ended early. Either value may then be unset, and
    // there is nothing to drop.
    if (my_ && !other_.empty()) admin("DROP DATABASE IF EXISTS `" + other_ + "`");
  }

  // Opens a connection of its own for each statement, apart from the engine under test. False
  // covers both a failed connect and a failed statement.
  bool admin(const std::string& sql) {
    auto connection = support::run(core::MySqlConnection::connect(support::mysql_options(*my_)));
    if (!connection) return false;
    return support::run(connection->execute(sql)).has_value();
  }

  std::optional<std::string> saved_database() {
    auto saved = find_saved_connection(engine(), "c");
    return saved ? saved->database : std::nullopt;
  }

  std::optional<support::ServerSettings> my_;
  std::string other_;
};

TEST_F(ConnectionTasksMariaDbTest, ASwitchAndBackThenARemovalOfTheWholeConnection) {
  ASSERT_TRUE(connect("c").if_open());
  // Goes to the other database and then back, so "c" ends on the test database and the other one
  // is free to be opened beside it.
  for (const std::string& database : {other_, my_->database}) {
    auto switched = within(switch_database(engine_, "c", database, false));
    ASSERT_TRUE(switched);
    ASSERT_TRUE(std::holds_alternative<Outcome::Switched>(switched->outcome.value)) << refusal_of(switched->outcome);
    EXPECT_EQ(saved_database(), database);
    EXPECT_EQ(connection_current_database(engine(), "c"), database);
  }
  auto unknown = within(switch_database(engine_, "c", other_ + "_none", false));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(refusal_of(unknown->outcome), "The server has no database with that name: " + other_ + "_none");

  auto key = open_database(engine(), "c", other_);
  ASSERT_TRUE(key);
  ASSERT_TRUE(connect(*key).if_open());
  std::uint64_t tab = 0;
  {
    std::lock_guard guard(engine().shell->workspace_mutex);
    Workspace& w = engine().shell->workspace;
    tab = w.push_tab(*key, TabKind{TabKind::Query{"Q", "", "", {}}});
    w.in_transaction.insert(tab);
  }
  // The open transaction is on the very database that the switch aims at, and consent is still
  // needed.
  auto asked = within(switch_database(engine_, "c", other_, false));
  ASSERT_TRUE(asked);
  EXPECT_TRUE(std::holds_alternative<Outcome::NeedsConsent>(asked->outcome.value));

  auto refused = within(remove_connection_command(engine_, "c", false));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(std::holds_alternative<UnsavedWork>(refused->value));
  auto removed = within(remove_connection_command(engine_, "c", true));
  ASSERT_TRUE(removed);
  const auto* done = std::get_if<ConnectionRemoval>(&removed->value);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->dropped_tabs, std::vector<std::uint64_t>{tab});
  // Removing the connection also ends the session of the database opened beside it.
  EXPECT_TRUE(engine().sessions->connection_state(*key).is_closed());
  EXPECT_FALSE(find_saved_connection(engine(), "c"));
}

}  // namespace
}  // namespace vesk::engine
