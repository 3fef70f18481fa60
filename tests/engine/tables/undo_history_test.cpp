/*
 * Walks the undo and redo history of a table's draft and compares every draft it reaches with a
 * copy taken when that draft was current. SetUp() loads three rows, which give cell edits their
 * original values; each command that changes the draft then adds one undo step. Undo moves a step
 * to the redo side, redo moves it back, and a new change clears the redo side. The last test
 * replaces the current draft in the middle of the history, where the steps on both sides must
 * still lead to the drafts they led to before.
 */
#include "engine/tables/undo_history.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/tables/draft_replacement.h"
#include "engine/tables/edit_commands.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/staged_view.h"
#include "engine/tables/staging.h"
#include "engine/tables/table_fixture.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {
namespace {

using test::row;

// Each undo step holds only what its command changed, so the drafts the
// history walks through are checked whole against the drafts each command
// left.
class UndoHistoryTest : public test::TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    record_loaded_rows(engine(), handle, "public", "items", columns_,
                       {row({"1", "a", "1", "true"}), row({"2", "b", "2", "false"}), row({"3", "c", "3", "true"})},
                       next_table_query_seq(*engine().tables, handle, "public", "items"));
  }
  OpenTableRef items() const { return {handle, "public", "items"}; }
  // Returns a copy made under the lock, so it can be kept and compared after later commands have
  // changed the state.
  TableDraft draft() {
    auto s = state();
    std::lock_guard guard(s->mutex);
    return s->draft;
  }
  // The undo depth comes first, the redo depth second, both read under one lock so that they
  // belong together.
  std::pair<std::size_t, std::size_t> depths() {
    auto s = state();
    std::lock_guard guard(s->mutex);
    return {s->undo.size(), s->redo.size()};
  }
  void stage(const RowKey& key, std::string_view column, Cell value) {
    ASSERT_TRUE(std::holds_alternative<TableChanges>(stage_cell_edit(engine(), items(), key, column, value)));
  }
  // Runs the edit as one command, so several changes to the draft make a single undo step.
  void change(const std::function<void(TableDraft&)>& edit) {
    ASSERT_TRUE(std::holds_alternative<TableChanges>(run([&](TableEdit& e) -> std::optional<std::string> {
      edit(e.state.draft);
      return std::nullopt;
    })));
  }
};

TEST_F(UndoHistoryTest, UndoAndRedoPassThroughEveryDraftInTurn) {
  // Index 0 is the empty draft and index i the draft after command i. The eight commands below
  // give nine drafts and so an undo depth of eight.
  std::vector<TableDraft> drafts{draft()};
  auto record = [&] { drafts.push_back(draft()); };
  stage({"1"}, "name", "x");
  record();
  stage({"2"}, "qty", "20");
  record();
  // The same row again, then the row marked for deletion and its staging
  // dropped: the later steps change entries the earlier ones added.
  stage({"1"}, "qty", "10");
  record();
  ASSERT_TRUE(std::holds_alternative<TableChanges>(stage_row_deletes(engine(), items(), std::vector<RowKey>{{"1"}})));
  record();
  discard_row(engine(), items(), {"1"});
  record();
  add_insert_row(engine(), {handle, "public", "items"});
  record();
  change([](TableDraft& d) {
    d.inserts.front().cells[1] = InsertCell::value("new");
    d.deletes.erase({"1"});
  });
  record();
  discard_staged(engine(), items());
  record();
  ASSERT_TRUE(draft().empty());
  ASSERT_EQ(depths(), (std::pair<std::size_t, std::size_t>{drafts.size() - 1, 0}));

  // The test reads i before lowering it, so with nine drafts the body runs for 7 down to 0, one
  // undo for each.
  for (std::size_t i = drafts.size() - 1; i-- > 0;) {
    undo_staged(engine(), items());
    ASSERT_EQ(draft(), drafts[i]) << "undone to " << i;
  }
  // With no step left, another undo must leave the draft alone; the same holds for the extra redo
  // below.
  undo_staged(engine(), items());
  EXPECT_EQ(draft(), drafts.front());
  for (std::size_t i = 1; i < drafts.size(); ++i) {
    redo_staged(engine(), items());
    ASSERT_EQ(draft(), drafts[i]) << "redone to " << i;
  }
  redo_staged(engine(), items());
  EXPECT_EQ(draft(), drafts.back());

  // Back three steps and a new change: redo is gone, undo still walks back
  // through the drafts before the branch.
  for (int i = 0; i < 3; ++i) undo_staged(engine(), items());
  stage({"3"}, "name", "z");
  // Three undos from index 8 lead to index 5, which is 9 - 4. The new change is added to that
  // draft to get the expected branch.
  TableDraft branch = drafts[drafts.size() - 4];
  branch.updates[{"3"}] = StagedRow{row({"3", "c", "3", "true"}), row({"3", "z", "3", "true"})};
  EXPECT_EQ(draft(), branch);
  EXPECT_EQ(depths().second, 0u);
  // The first undo removes the branch's own change and gives index 5, then the loop goes down to
  // 1; the undo after it reaches the empty draft.
  for (std::size_t i = drafts.size() - 4; i > 0; --i) {
    undo_staged(engine(), items());
    ASSERT_EQ(draft(), drafts[i]) << "undone to " << i;
  }
  undo_staged(engine(), items());
  EXPECT_EQ(draft(), drafts.front());
}

TEST_F(UndoHistoryTest, PastTheLimitTheOldestStepsCanNoLongerBeUndone) {
  const std::size_t commands = max_undo_steps + 5;
  std::vector<TableDraft> drafts;
  for (std::size_t i = 0; i < commands; ++i) {
    // The edits go round rows 1, 2 and 3, so most replace an earlier value; the quantity differs
    // each time, so each command makes a step.
    stage({std::to_string(i % 3 + 1)}, "qty", std::to_string(100 + i));
    drafts.push_back(draft());
  }
  for (std::size_t i = 0; i < max_undo_steps; ++i) undo_staged(engine(), items());
  // With a limit of 200 there are 205 commands. After 200 undos five commands remain applied, and
  // their draft is at index 4, since index 0 here is the draft after the first command.
  EXPECT_EQ(draft(), drafts[commands - max_undo_steps - 1]);
  EXPECT_EQ(depths(), (std::pair<std::size_t, std::size_t>{0, max_undo_steps}));
  undo_staged(engine(), items());
  EXPECT_EQ(draft(), drafts[commands - max_undo_steps - 1]);
  for (std::size_t i = 0; i < max_undo_steps; ++i) redo_staged(engine(), items());
  EXPECT_EQ(draft(), drafts.back());
}

TEST_F(UndoHistoryTest, AfterADraftIsReplacedUndoAndRedoReachTheDraftsTheyReachedBefore) {
  stage({"1"}, "name", "x");
  const TableDraft first = draft();
  stage({"2"}, "name", "y");
  const TableDraft second = draft();
  stage({"3"}, "name", "z");
  // Leaves the edit of row 3 as the one redo step, so the replacement below has steps on both
  // sides.
  undo_staged(engine(), items());
  TableDraft replacement;
  replacement.updates[{"2"}] = StagedRow{row({"2", "b", "2", "false"}), row({"2", "b", "7", "false"})};
  replacement.inserts.push_back({1, std::vector<InsertCell>(4)});
  {
    auto s = state();
    std::lock_guard guard(s->mutex);
    retain_row_drafts(*s, replacement);
    // Called after the draft is replaced and under the same lock, so no command can come between
    // the new draft and the history that has to fit it.
    push_undo_step(*s);
  }
  // The replacement adds no step of its own: the two undo steps and the one redo step are still
  // there.
  EXPECT_EQ(depths(), (std::pair<std::size_t, std::size_t>{2, 1}));
  redo_staged(engine(), items());
  TableDraft third = second;
  third.updates[{"3"}] = StagedRow{row({"3", "c", "3", "true"}), row({"3", "z", "3", "true"})};
  // Redo gives the old third draft, with row 2's name edit and without the replacement's insert,
  // so the step was not simply applied on top of the replacement.
  EXPECT_EQ(draft(), third);
  undo_staged(engine(), items());
  // Undo comes back to the replacement, which has taken the place of the second draft in the
  // history.
  EXPECT_EQ(draft(), replacement);
  undo_staged(engine(), items());
  EXPECT_EQ(draft(), first);
  undo_staged(engine(), items());
  EXPECT_TRUE(draft().empty());
}

}  // namespace
}  // namespace vesk::engine
