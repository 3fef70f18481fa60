// A save held by a row lock on the PostgreSQL test server whose task ends
// before the database answered. Aborted on a runtime, the save still lands
// once the lock goes. Dropped with a runtime that shuts down, the table
// leaves Saving with its outcome unknown, and the database, which went on
// with the request, then holds the change: exactly why nothing may be
// assumed about what it wrote.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/async/task.h"
#include "base/runtime/runtime.h"
#include "core/driver/pg_connection.h"
#include "engine/sessions/open_handles.h"
#include "engine/support/live_engine_fixture.h"
#include "engine/support/pg_row_lock.h"
#include "engine/tables/command_frame.h"
#include "engine/tables/pending_save.h"
#include "engine/tables/table_open.h"
#include "engine/tables/table_save.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"
#include "support/driver_test_support.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace support = ::vesk::test;

class PendingSaveLiveTest : public support::LiveEngineFixture {
 protected:
  std::shared_ptr<TableState> state() { return table_state_get_or_open(*engine().tables, handle_, "public", name_); }
  SaveState save_state() {
    std::lock_guard guard(state()->mutex);
    return state()->save_state;
  }

  // Stages qty of row 1 from `from` to `to`.
  void stage(const std::string& from, const std::string& to) {
    auto staged = run_table_command(engine(), {handle_, "public", name_, true, true}, [&](TableEdit& edit) {
      edit.state.draft.updates[{"1"}] = StagedRow{{"1", from}, {"1", to}};
      return std::optional<std::string>();
    });
    ASSERT_TRUE(std::holds_alternative<TableChanges>(staged));
  }

  // Waits for the table's change that ends its Saving state.
  void wait_for_the_merge(base::BroadcastReceiver<TableStateChange>& changes) {
    within([&]() -> base::Async<void> {
      while (is_saving(save_state())) {
        if (!co_await changes.recv()) break;
      }
    }());
  }

  std::string name_ = "vesk_pending_" + std::to_string(::getpid());
  std::uint64_t handle_ = 0;
};

TEST_F(PendingSaveLiveTest, ASaveWhoseTaskEndsWhileTheDatabaseHoldsTheRow) {
  VESK_REQUIRE_POSTGRES(pg);
  auto admin = support::run(core::PgConnection::connect(support::pg_options(pg)));
  auto holder = support::run(core::PgConnection::connect(support::pg_options(pg)));
  ASSERT_TRUE(admin && holder);
  auto sql = [&](core::PgConnection& on, const std::string& text) {
    ASSERT_TRUE(support::run(on.execute(text))) << text;
  };
  sql(*admin, "DROP TABLE IF EXISTS " + name_ + "; CREATE TABLE " + name_ +
                  " (id int PRIMARY KEY, qty int); INSERT INTO " + name_ + " VALUES (1, 1)");
  SavedConnection c;
  c.id = c.name = "c";
  c.engine = core::EngineKind::Postgres;
  c.host = pg.host;
  c.port = pg.port;
  c.username = pg.user;
  c.database = pg.database;
  save(c, pg.password);
  const ConnectionState connected = connect("c");
  ASSERT_TRUE(connected.if_open());
  handle_ = connected.if_open()->handle;
  auto opened = within(load_table_structure(engine_, handle_, "public", name_));
  ASSERT_TRUE(opened && *opened);
  const std::string hold = "BEGIN; SELECT 1 FROM " + name_ + " WHERE id = 1 FOR UPDATE";

  {
    SCOPED_TRACE("the task is aborted on its runtime");
    stage("1", "11");
    sql(*holder, hold);
    auto task = base::spawn(runtime_.executor(), save_table_edits(engine_, handle_, "public", name_));
    support::wait_for_row_lock(*admin, name_);
    task.abort();
    ASSERT_FALSE(runtime_.block_on(std::move(task).join()));
    EXPECT_TRUE(is_saving(save_state()));
    base::BroadcastReceiver<TableStateChange> changes = engine().tables->subscribe();
    sql(*holder, "ROLLBACK");
    wait_for_the_merge(changes);
    EXPECT_EQ(save_state(), SaveState(save_states::Saved{SaveCounts{1, 0, 0}}));
    sql(*admin, "DO $$BEGIN IF (SELECT qty FROM " + name_ + ") <> 11 THEN RAISE EXCEPTION 'unsaved'; END IF; END$$");
  }
  {
    SCOPED_TRACE("the runtime shuts down under the save");
    stage("11", "12");
    sql(*holder, hold);
    {
      base::Runtime other(1);
      (void)base::spawn(other.executor(), save_table_edits(engine_, handle_, "public", name_));
      support::wait_for_row_lock(*admin, name_);
      other.shutdown();
    }
    EXPECT_EQ(save_state(), SaveState(save_states::Failed{"outcomeUnknown",
                                                          "The save was interrupted before the database answered",
                                                          "Reload the rows to see what was written.", std::nullopt}));
    {
      std::lock_guard guard(state()->mutex);
      EXPECT_TRUE(state()->outcome_unknown);
      EXPECT_EQ(state()->draft.updates.size(), 1u);
    }
    // The connection was not blamed: nothing says it dropped.
    EXPECT_EQ(editing_allowed(engine(), handle_), handle_);
    sql(*holder, "ROLLBACK");
    const std::string written =
        "DO $$BEGIN IF (SELECT qty FROM " + name_ + ") <> 12 THEN RAISE EXCEPTION 'not yet'; END IF; END$$";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!support::run(admin->execute(written))) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the core never finished the save";
    }
  }
  sql(*admin, "DROP TABLE " + name_);
}

}  // namespace
}  // namespace vesk::engine
