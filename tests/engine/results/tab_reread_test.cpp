#include "engine/results/tab_reread.h"

#include <gtest/gtest.h>

#include "engine/runs/held_runs.h"
#include "engine/runs/tab_session_table.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class TabRereadTest : public test::EngineFixture {
 protected:
  void put(TransactionState state, std::uint64_t token = 5) {
    TabSession record = new_tab_session(7, 1);
    record.session = 40;
    record.busy = BusyMark{token, std::nullopt};
    record.transaction = state;
    record.pending_statements = 3;
    record.catalog_changed = true;
    record.last_run = 9;
    std::lock_guard guard(engine().tab_sessions->mutex);
    engine().tab_sessions->sessions[{7, 1}] = std::move(record);
  }
  TabSession record() {
    std::lock_guard guard(engine().tab_sessions->mutex);
    return engine().tab_sessions->sessions.at({7, 1});
  }
  static HeldResultSource source() {
    HeldResultSource source;
    source.conn = 7;
    source.tab = 1;
    source.session = 40;
    source.token = 5;
    return source;
  }
};

TEST_F(TabRereadTest, ASessionReportChangesTheTabOnlyWhileItHoldsTheSessionAndToken) {
  put(TransactionState::Idle);
  record_session_state(engine_, source(), 40, TransactionState::Open, 2);
  EXPECT_EQ(record().transaction, TransactionState::Open);
  EXPECT_EQ(record().pending_statements, 2u);

  record_session_state(engine_, source(), 41, TransactionState::Failed, 1);
  HeldResultSource other = source();
  other.token = 6;
  record_session_state(engine_, other, 40, TransactionState::Failed, 1);
  EXPECT_EQ(record().transaction, TransactionState::Open);

  record_session_state(engine_, source(), 40, TransactionState::Closed, 0);
  EXPECT_EQ(record().transaction, TransactionState::Closed);
  EXPECT_FALSE(record().session);
}

TEST_F(TabRereadTest, ALostSessionClosesAnOpenTransactionWithItsNotice) {
  struct Case {
    TransactionState before;
    TransactionState after;
    bool notice;
  };
  const Case cases[] = {
      {TransactionState::Open, TransactionState::Closed, true},
      {TransactionState::Failed, TransactionState::Closed, true},
      {TransactionState::Idle, TransactionState::Idle, false},
  };
  for (const Case& c : cases) {
    put(c.before);
    drop_lost_tab_session(engine_, source(), 40);
    const TabSession after = record();
    EXPECT_FALSE(after.session);
    EXPECT_EQ(after.transaction, c.after);
    EXPECT_EQ(after.notice.has_value(), c.notice);
    EXPECT_EQ(after.pending_statements, 0u);
    EXPECT_FALSE(after.catalog_changed);
  }
  put(TransactionState::Open, 6);
  drop_lost_tab_session(engine_, source(), 40);
  EXPECT_EQ(record().session, 40u);
  EXPECT_EQ(record().transaction, TransactionState::Open);
}

TEST_F(TabRereadTest, TheBusyMarkIsTakenOnceAndNamesItsJob) {
  put(TransactionState::Idle);
  {
    std::lock_guard guard(engine().tab_sessions->mutex);
    engine().tab_sessions->sessions.at({7, 1}).busy.reset();
  }
  HeldResultSource held = source();
  auto guard = mark_tab_busy_for_result(engine_, 9, held);
  ASSERT_TRUE(guard);
  auto second = mark_tab_busy_for_result(engine_, 9, held);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, tab_busy_message);
  set_busy_job(engine_, 7, 1, guard->token() + 1, 77);
  EXPECT_FALSE(record().busy->job);
  set_busy_job(engine_, 7, 1, guard->token(), 77);
  EXPECT_EQ(record().busy->job, 77u);
  // Job 77 is not listed, so the mark no longer blocks the tab.
  auto third = mark_tab_busy_for_result(engine_, 9, held);
  ASSERT_TRUE(third);
  guard->release();
  EXPECT_EQ(record().busy->token, third->token());

  auto gone = mark_tab_busy_for_result(engine_, 10, held);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, results_not_held_message);
}

}  // namespace
}  // namespace vesk::engine
