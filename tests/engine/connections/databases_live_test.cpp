// Databases beside a connection, database switches, the read-only rule of a
// database and the query tab's database, through the real core bridge on
// PostgreSQL with a login role of the test's own (not a superuser), and the
// database list on MariaDB.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/async/mpsc_channel.h"
#include "core/driver/pg_connection.h"
#include "engine/state/shell_state.h"
#include "engine/workspace/workspace.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/database_settings_change.h"
#include "engine/connections/database_switch.h"
#include "engine/connections/open_database.h"
#include "engine/connections/query_tab_database.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/admin/database_list.h"
#include "engine/support/table_drafts.h"
#include "support/driver_test_support.h"
#include "support/live_pg_role_fixture.h"
#include "support/pg_test_database.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace support = ::vesk::test;
using Outcome = DatabaseSwitchOutcome;

using support::admin_run;

// Two databases the role may use ("first" with the table "in_first",
// "second" with "in_second"), one it may not connect to and one that takes
// no connections at all.
class DatabasesLiveTest : public support::LivePgRoleFixture {
 protected:
  void SetUp() override {
    LivePgRoleFixture::SetUp();
    // A skip or a fatal failure in the base only returns from the base's own function, so it has
    // to be checked here before pg_ is dereferenced.
    if (IsSkipped() || HasFatalFailure()) return;
    full_.emplace(*pg_);
    ASSERT_TRUE(full_->created());
    // The tables are made through the admin settings and then granted, so the role can use them
    // without owning them. INSERT is granted on in_first alone, which is the table the read-only
    // test writes to.
    ASSERT_TRUE(admin_run(first_->settings(), "CREATE TABLE in_first (id int); GRANT SELECT, INSERT ON in_first TO " +
                                                  role_));
    ASSERT_TRUE(admin_run(second_->settings(), "CREATE TABLE in_second (id int); GRANT SELECT ON in_second TO " +
                                                   role_));
    // PostgreSQL does not apply the connection limit to superusers, so this works only because the
    // tests log in with a plain role. The right to connect is left alone: the login itself fails,
    // not a check of privileges before it.
    ASSERT_TRUE(admin_run(*pg_, "ALTER DATABASE " + full_->name() + " CONNECTION LIMIT 0"));
  }

  // The extra database is let go only after the base has torn down. If SetUp returned early the
  // optional is empty and the reset does nothing.
  void TearDown() override {
    LivePgRoleFixture::TearDown();
    full_.reset();
  }

  // Gives 0 when the key has no open connection. The handle is looked up at each call because
  // reopening a session can change it, so a number kept from before a switch may be stale.
  std::uint64_t open_handle(const std::string& key) {
    const ConnectionState state = engine().sessions->connection_state(key);
    return state.if_open() ? state.if_open()->handle : 0;
  }

  // The outer layer of the result says whether a reply came in time, the inner one whether the
  // listing worked. Both failures give an empty list, which cannot pass for success because the
  // tests compare with lists that name a table.
  std::vector<std::string> tables_of(const std::string& key) {
    std::vector<std::string> names;
    auto listed = within(fetch_catalog(engine_, open_handle(key)));
    if (!listed || !*listed) return names;
    for (const core::TableEntry& table : **listed) names.push_back(table.name);
    return names;
  }

  // Reads the database from the open session and not from the saved settings, so it shows where
  // the connection really is. No session and a session without a database both give nullopt.
  std::optional<std::string> database_of(const std::string& key) {
    auto session = open_session_database(engine(), open_handle(key));
    return session ? session->database : std::nullopt;
  }

  // Runs one statement on the key's connection; its error, if any.
  std::optional<std::string> write(const std::string& key, const std::string& sql) {
    auto [sender, receiver] = base::unbounded_channel<core::RunEvent>();
    core::requests::RunScript request{.connection = open_handle(key),
                                      .run_id = 0,
                                      .transaction_commands = 1,
                                      .access = 2,
                                      .events = std::move(sender),
                                      .statements = {core::ScriptStatement{sql, 1, 1}}};
    // A failure can arrive in two ways: the reply carries an error when the request as a whole
    // fails, while an error of the statement comes as an event on the channel. Looking at the
    // reply alone would take a refused INSERT for a success.
    auto done = within(core::ask_core(engine().core, core::CoreRequest(std::move(request))));
    if (!done) return "no reply";
    if (!*done) return done->error().message;
    // try_recv does not wait, so the loop ends as soon as the queue is empty. It must therefore
    // come after the reply has been awaited.
    while (auto event = receiver.try_recv()) {
      if (const auto* finished = std::get_if<core::RunEvent::StatementFinished>(&event->value)) {
        if (finished->result.error()) return finished->result.error()->message;
      }
    }
    return std::nullopt;
  }

  Outcome do_switch(const std::string& database) {
    return *within(switch_connection_database(engine_, "c", database, false));
  }

  // Optional because it is built from *pg_, which is there only once the base set-up has
  // succeeded.
  std::optional<support::PgTestDatabase> full_;
};

// The table names tell the databases apart: in_first exists only in the first and in_second only
// in the second, so a listing proves which database a session is in.
TEST_F(DatabasesLiveTest, ADatabaseBesideTheConnectionOpensAndTheConnectionSwitchesToEachAndBack) {
  ASSERT_TRUE(connect("c").if_open());
  EXPECT_EQ(tables_of("c"), (std::vector<std::string>{"in_first"}));

  auto key = open_database(engine(), "c", second_->name());
  ASSERT_TRUE(key) << key.error().message;
  // open_database only hands back a key. The session beside "c" is opened by this connect, and the
  // listings below show that both work at the same time.
  ASSERT_TRUE(connect(*key).if_open());
  EXPECT_EQ(tables_of(*key), (std::vector<std::string>{"in_second"}));
  EXPECT_EQ(tables_of("c"), (std::vector<std::string>{"in_first"}));

  // The order matters: "c" starts in the first database, so going to the second and then back
  // makes both steps real changes.
  for (const std::string& database : {second_->name(), first_->name()}) {
    const Outcome outcome = do_switch(database);
    ASSERT_TRUE(std::holds_alternative<Outcome::Switched>(outcome.value)) << database;
    EXPECT_TRUE(std::get<Outcome::Switched>(outcome.value).state.if_open());
    EXPECT_EQ(database_of("c"), database);
  }
  EXPECT_EQ(tables_of("c"), (std::vector<std::string>{"in_first"}));
}

// Two different ways to fail. The closed database is refused with a sentence about the user's
// rights, whereas the full one gets as far as a connection attempt, and the switch then has to
// bring the old connection back.
TEST_F(DatabasesLiveTest, ADatabaseTheRoleMayNotUseIsRefusedOrLeavesTheConnectionWhereItWas) {
  ASSERT_TRUE(connect("c").if_open());
  const Outcome refused = do_switch(closed_->name());
  ASSERT_TRUE(std::holds_alternative<Outcome::Refused>(refused.value));
  EXPECT_EQ(std::get<Outcome::Refused>(refused.value).error.message, "Your user cannot connect to that database");

  const Outcome failed = do_switch(full_->name());
  ASSERT_TRUE(std::holds_alternative<Outcome::Failed>(failed.value)) << failed.value.index();
  // The second member of a failed outcome is the connection's state afterwards, which must be open
  // again.
  EXPECT_TRUE(std::get<Outcome::Failed>(failed.value).second.if_open());
  // The remembered database and the live session are checked separately, because a half-undone
  // switch could leave them disagreeing.
  EXPECT_EQ(connection_current_database(engine(), "c"), first_->name());
  EXPECT_EQ(database_of("c"), first_->name());
}

TEST_F(DatabasesLiveTest, TurningTheReadOnlyRuleOnReopensTheSessionSoWritesAreRefused) {
  ASSERT_TRUE(connect("c").if_open());
  // Shows that the role may insert at all, so the refusal further down comes from the read-only
  // rule and not from a missing grant.
  EXPECT_EQ(write("c", "INSERT INTO in_first VALUES (1)"), std::nullopt);

  const Outcome on = *within(set_database_read_only_live(engine_, "c", first_->name(), true, false));
  ASSERT_TRUE(std::holds_alternative<Outcome::Switched>(on.value));
  ASSERT_TRUE(std::get<Outcome::Switched>(on.value).state.if_open());
  // The handle is asked for again, since the session was reopened by the change.
  EXPECT_TRUE(open_session_database(engine(), open_handle("c"))->read_only);
  EXPECT_NE(write("c", "INSERT INTO in_first VALUES (2)"), std::nullopt);

  // With staged edits and no consent, turning it off asks first.
  const std::uint64_t handle = open_handle("c");
  engine().tables->open_view(handle, {"public", "in_first"});
  // Views and staged edits are filed under the handle, which is why reopening the session puts
  // them at stake and needs consent.
  support::stage_table(engine(), handle, {"public", "in_first"}, {1, 0, 0});
  const Outcome off = *within(set_database_read_only_live(engine_, "c", first_->name(), false, false));
  ASSERT_TRUE(std::holds_alternative<Outcome::NeedsConsent>(off.value));
  // The same handle and a session that is still read-only prove that asking changed nothing yet.
  EXPECT_EQ(open_handle("c"), handle);
  EXPECT_TRUE(open_session_database(engine(), handle)->read_only);
}

TEST_F(DatabasesLiveTest, AQueryTabMovedToAnotherDatabaseWorksThereWhileTheOtherTabsStay) {
  ASSERT_TRUE(connect("c").if_open());
  {
    // The lock covers just this block and is released before the move is requested, so that work
    // behind the request can take the workspace mutex itself.
    std::lock_guard guard(engine().shell->workspace_mutex);
    Workspace& workspace = engine().shell->workspace;
    workspace.tabs.push_back(Tab{1, "c", first_->name(), TabKind{TabKind::Query{}}});
    workspace.tabs.push_back(Tab{2, "c", first_->name(), TabKind{TabKind::Query{}}});
    // Keeps the next tab from getting the id 1 or 2 a second time.
    workspace.next_tab_id = 3;
  }
  auto moved = within(switch_query_tab_database(engine_, 1, second_->name()));
  ASSERT_TRUE(moved && *moved) << (*moved).error().message;
  std::vector<std::string> keys;
  for (const TabDto& tab : (*moved)->tabs) keys.push_back(tab.connection_id);
  const std::string target = "c@" + second_->name();
  // A tab in another database of the same connection gets the key "c@" plus the database name. The
  // order of the tabs is unchanged, and tab 2 keeps "c".
  EXPECT_EQ(keys, (std::vector<std::string>{target, "c"}));
  // The test never connects this key itself, so a filled listing shows that the move also opened
  // the session.
  EXPECT_EQ(tables_of(target), (std::vector<std::string>{"in_second"}));
  EXPECT_EQ(tables_of("c"), (std::vector<std::string>{"in_first"}));
}

class MariaDbDatabasesLiveTest : public support::LiveEngineFixture {};

TEST_F(MariaDbDatabasesLiveTest, TheDatabaseListMarksTheCurrentDatabaseAndIsRemembered) {
  VESK_REQUIRE_MYSQL(my);
  SavedConnection c;
  // The id doubles as the key under which the connection is opened and its database list is looked
  // up below.
  c.id = c.name = "m";
  c.engine = core::EngineKind::MySql;
  c.host = my.host;
  c.port = my.port;
  c.username = my.user;
  c.database = my.database;
  save(c, my.password);
  const ConnectionState state = connect("m");
  ASSERT_TRUE(state.if_open());
  auto listed = within(load_database_list(engine_, state.if_open()->handle));
  ASSERT_TRUE(listed && *listed) << (*listed).error().message;
  auto current = std::ranges::find_if(**listed, [](const core::DatabaseEntry& e) { return e.current; });
  // Without a current entry find_if returns end(), which the next line must not dereference.
  ASSERT_NE(current, (*listed)->end());
  EXPECT_EQ(current->name, my.database);
  // Loading goes by handle, but the list is remembered by connection id, and it has to be the same
  // list.
  EXPECT_EQ(engine().sessions->cached_databases_of("m"), **listed);
}

}  // namespace
}  // namespace vesk::engine
