// A save whose task ends before the core answered. Ended on a runtime, the
// wait moves to a background task and the answer still lands; dropped by a
// runtime that shuts down, the table takes the interrupted-save failure with
// its outcome unknown. Either way the kept draft says that a save was out
// for exactly as long as nobody knows what it wrote.

#include "engine/tables/pending_save.h"

#include <gtest/gtest.h>

#include "base/async/task.h"
#include "base/runtime/runtime.h"
#include "core/dialect/save_plan.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/staging.h"
#include "engine/tables/table_fixture.h"
#include "engine/tables/table_save.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;

class PendingSaveTest : public test::TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    const OpenTableRef items{handle, "public", "items"};
    ASSERT_TRUE(std::holds_alternative<TableChanges>(add_insert_row(engine(), items)));
    ASSERT_TRUE(std::holds_alternative<TableChanges>(
        set_insert_cell_command(engine(), items, 1, "id", InsertCell::value("5"))));
    core_->script(K::ApplyRowBatch, test::FakeCore::Hold{});
  }

  base::Async<core::Result<SavedTable>> save() { return save_table_edits(engine_, handle, "public", "items"); }

  SaveState save_state() {
    std::lock_guard guard(state()->mutex);
    return state()->save_state;
  }
  bool outcome_unknown() {
    std::lock_guard guard(state()->mutex);
    return state()->outcome_unknown;
  }
  // The save mark of the kept draft, in memory and as stored.
  std::pair<bool, bool> kept_mark() {
    KeptDrafts& kept = engine().tables->kept_drafts();
    bool in_memory = false;
    {
      std::lock_guard guard(kept.mutex);
      auto found = kept.map.find(*kept_draft_key(engine(), handle, "public", "items"));
      in_memory = found != kept.map.end() && found->second.save_sent;
    }
    const std::string marks = raw_->scalar("SELECT value FROM ui_state WHERE key = 'ui.drafts.sent'");
    return {in_memory, marks.find("items") != std::string::npos};
  }
};

TEST_F(PendingSaveTest, AnEndedTaskHandsItsWaitOnAndTheAnswerStillLands) {
  base::JoinHandle<core::Result<SavedTable>> task = base::spawn(runtime_.executor(), save());
  runtime_.block_on(core_->wait_for_requests(1));
  EXPECT_TRUE(is_saving(save_state()));
  // The mark is written before the request leaves.
  EXPECT_EQ(kept_mark(), std::make_pair(true, true));

  task.abort();
  auto ended = runtime_.block_on(std::move(task).join());
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, base::JoinError::Kind::Aborted);
  EXPECT_TRUE(is_saving(save_state()));

  base::BroadcastReceiver<TableStateChange> changes = engine().tables->subscribe();
  ASSERT_TRUE(core_->answer_held(core::CoreReply(core::RowSaveCounts{0, 1, 0})));
  runtime_.block_on([&]() -> base::Async<void> {
    while (is_saving(save_state())) {
      if (!co_await changes.recv()) break;
    }
  }());
  EXPECT_EQ(save_state(), SaveState(save_states::Saved{SaveCounts{0, 1, 0}}));
  EXPECT_FALSE(outcome_unknown());
  std::lock_guard guard(state()->mutex);
  EXPECT_TRUE(state()->draft.empty());
  EXPECT_EQ(raw_->scalar("SELECT value FROM ui_state WHERE key = 'ui.drafts'"), "{}");
}

TEST_F(PendingSaveTest, ARuntimeThatShutsDownUnderTheSaveLeavesItsOutcomeUnknown) {
  {
    base::Runtime other(1);
    (void)base::spawn(other.executor(), save());
    runtime_.block_on(core_->wait_for_requests(1));
    EXPECT_TRUE(is_saving(save_state()));
    // Nothing can run the wait on: the frame is dropped on this thread.
    other.shutdown();
  }
  EXPECT_EQ(save_state(), SaveState(save_states::Failed{"outcomeUnknown",
                                                        "The save was interrupted before the database answered",
                                                        "Reload the rows to see what was written.", std::nullopt}));
  EXPECT_TRUE(outcome_unknown());
  EXPECT_EQ(kept_mark(), std::make_pair(true, true));
  {
    std::lock_guard guard(state()->mutex);
    EXPECT_EQ(state()->draft.inserts.size(), 1u);
  }
  // The merge asked for no connection check: the connection stays usable.
  EXPECT_EQ(editing_allowed(engine(), handle), handle);

  auto refused = runtime_.block_on(save());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The last save may or may not have been written.");
  EXPECT_EQ(core_->kinds().size(), 1u);
}

TEST(SaveAnswerOrStopped, TheCountsTheCoresErrorOrTheWorkerStopped) {
  EXPECT_EQ(save_answer_or_stopped(core::Result<core::CoreReply>(core::CoreReply(core::RowSaveCounts{1, 2, 3}))),
            SaveOutcome(SaveCounts{1, 2, 3}));
  const core::VeskError lost(core::ErrorKind::OutcomeUnknown, "The connection dropped while saving");
  EXPECT_EQ(save_answer_or_stopped(core::Result<core::CoreReply>(std::unexpected(lost))),
            SaveOutcome(std::unexpected(lost)));
  for (auto reply : {std::optional<core::Result<core::CoreReply>>(),
                     std::optional<core::Result<core::CoreReply>>(core::CoreReply(core::Done{}))}) {
    const SaveOutcome outcome = save_answer_or_stopped(std::move(reply));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, core::ErrorKind::Other);
    EXPECT_EQ(outcome.error().message, "The database worker stopped");
  }
}

}  // namespace
}  // namespace vesk::engine
