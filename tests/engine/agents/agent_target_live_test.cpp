// An agent naming another database of an open PostgreSQL connection,
// through the real core bridge: the switch there and back, the switch
// refused for the owner's open work, and a switch refused or failed.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "engine/agents/agent_target.h"
#include "engine/connections/connection_keys.h"
#include "engine/state/shell_state.h"
#include "engine/support/live_engine_fixture.h"
#include "engine/workspace/workspace.h"
#include "core/sql/sql_words.h"
#include "support/pg_test_database.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace support = ::vesk::test;

// Works on two separate databases of one server. Connection "c" is saved with the first, and the
// agent's target names it with read-only access, so a test only chooses which database to ask for.
class AgentTargetLive : public support::LiveEngineFixture {
 protected:
  void SetUp() override {
    LiveEngineFixture::SetUp();
    pg_ = support::postgres_settings();
    // Without server settings the tests fail in CI, where a silent skip would hide the lost
    // coverage, and are skipped elsewhere. Both macros return from SetUp, so the lines below can
    // dereference pg_.
    if (!pg_) {
      if (support::running_in_ci()) FAIL() << "VESK_TEST_PG is not set";
      GTEST_SKIP() << "VESK_TEST_PG is not set";
    }
    first_.emplace(*pg_);
    second_.emplace(*pg_);
    ASSERT_TRUE(first_->created() && second_->created());
    SavedConnection c;
    c.id = c.name = "c";
    c.engine = core::EngineKind::Postgres;
    c.host = pg_->host;
    c.port = pg_->port;
    c.username = pg_->user;
    c.database = first_->name();
    save(c, pg_->password);
    target_.connection = c;
    target_.id = "c";
    target_.level = AgentLevel::ReadOnly;
    target_.access = AgentAccess::ReadOnly;
  }

  // The engine goes down before the two databases are released, because PostgreSQL by default
  // refuses to drop a database that still has sessions. After a skipped SetUp both optionals are
  // empty and resetting them does nothing.
  void TearDown() override {
    LiveEngineFixture::TearDown();
    second_.reset();
    first_.reset();
  }

  // Gives either the opened target or the text the agent would read. A wait that runs out becomes
  // a text as well, so callers have two cases to check and not three.
  std::variant<OpenedTarget, std::string> open_on(std::string database) {
    auto opened = within(open_agent_connection(engine_, ResolvedTarget{target_, std::move(database)}, false));
    if (!opened) return std::string("(no answer)");
    return std::move(*opened);
  }

  // Runs a statement over a connection of its own, outside the engine. False means that either the
  // connect or the statement failed.
  bool admin_run(const std::string& sql) {
    auto connection = support::run(core::PgConnection::connect(support::pg_options(*pg_)));
    return connection && support::run(connection->execute(sql)).has_value();
  }

  std::optional<std::string> database_now() { return connection_current_database(*engine_, "c"); }

  std::optional<support::ServerSettings> pg_;
  std::optional<support::PgTestDatabase> first_;
  std::optional<support::PgTestDatabase> second_;
  AgentConnection target_;
};

TEST_F(AgentTargetLive, SwitchesToAnotherDatabaseAndBack) {
  ASSERT_TRUE(connect("c").if_open());
  // Written in another case, the name is the one the server lists.
  auto there = open_on(core::ascii_upper(second_->name()));
  // The streamed std::get is evaluated only when the assertion fails. On success the variant holds
  // no string and the same call would throw.
  ASSERT_TRUE(std::holds_alternative<OpenedTarget>(there)) << std::get<std::string>(there);
  EXPECT_EQ(std::get<OpenedTarget>(there).database, second_->name());
  EXPECT_EQ(database_now(), second_->name());

  auto back = open_on(first_->name());
  ASSERT_TRUE(std::holds_alternative<OpenedTarget>(back)) << std::get<std::string>(back);
  EXPECT_EQ(std::get<OpenedTarget>(back).database, first_->name());
  EXPECT_EQ(database_now(), first_->name());
  // The handle changes with the switch, so a caller has to take it from the latest OpenedTarget
  // and cannot keep an earlier one.
  EXPECT_NE(std::get<OpenedTarget>(back).handle, std::get<OpenedTarget>(there).handle);
}

TEST_F(AgentTargetLive, TheOwnersOpenWorkStopsTheSwitch) {
  ASSERT_TRUE(connect("c").if_open());
  {
    // The lock ends with this block. The refusal is built from these tabs, so holding the mutex
    // across open_on could leave the switch waiting for the test.
    std::lock_guard guard(engine_->shell->workspace_mutex);
    Workspace& workspace = engine_->shell->workspace;
    workspace.tabs.push_back(Tab{7, "c", std::nullopt, TabKind{TabKind::Query{.title = "Orders"}}});
    // Keeps the next id above the hand-made tab 7 without ever lowering it: 3 becomes 8, 12 stays
    // 12.
    workspace.next_tab_id = std::max<std::uint64_t>(workspace.next_tab_id, 8);
    // The one tab is counted twice in the refusal, once for its open transaction and once as a tab
    // that would move to the other database.
    workspace.in_transaction.insert(7);
  }
  auto refused = open_on(second_->name());
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused),
            "The owner has unsaved work in VESK on " + first_->name() +
                " (1 tab has an uncommitted transaction. Uncommitted changes will be rolled back. 1 tab is open on it "
                "and would run on " +
                second_->name() + ": Orders.), so VESK did not switch to " + second_->name() + ". Ask the owner to switch to " + second_->name() + " in VESK, then try again.");
  EXPECT_EQ(database_now(), first_->name());
}

TEST_F(AgentTargetLive, AFailedSwitchSaysWhy) {
  ASSERT_TRUE(connect("c").if_open());
  // The switch's own check refuses a database the server does not list.
  const std::string missing = first_->name() + "_gone";
  auto refused = open_on(missing);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), "The server has no database with that name: " + missing);

  // A listed database whose sessions cannot start.
  ASSERT_TRUE(admin_run("ALTER DATABASE " + second_->name() + " SET session_preload_libraries = 'vesk_missing_library'"));
  auto failed = open_on(second_->name());
  ASSERT_TRUE(std::holds_alternative<std::string>(failed));
  const std::string& text = std::get<std::string>(failed);
  // Just the beginning is compared, because the rest carries the reason for the failed connect.
  EXPECT_TRUE(text.starts_with("VESK could not switch to " + second_->name() + ": ")) << text;
  // A failed switch must leave the connection on the database it came from, not without one.
  EXPECT_EQ(database_now(), first_->name());
}

}  // namespace
}  // namespace vesk::engine
