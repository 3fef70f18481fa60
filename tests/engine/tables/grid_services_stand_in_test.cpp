/*
 * Runs retain_row_drafts and build_edit_review one after the other on the same state, checking
 * that the replaced draft leaves neither an undo step nor a clash and that the replacement can be
 * reviewed.
 */
#include "engine/tables/grid_services_stand_in.h"

#include <gtest/gtest.h>

#include "engine/tables/table_fixture.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {
namespace {

TEST(RetainRowDrafts, AReplacedDraftIsNoUndoStepAndDropsStaleClashes) {
  TableState state;
  state.draft.updates[{"1"}] = {{"1", "a"}, {"1", "b"}};
  state.clashes[{"1"}] = {{1, "c"}};
  state.save_state = save_states::Saved{};
  TableDraft replacement;
  replacement.updates[{"2"}] = {{"2", "a"}, {"2", "b"}};
  retain_row_drafts(state, replacement);
  push_undo_step(state);
  EXPECT_TRUE(state.undo.empty());
  EXPECT_EQ(state.draft, replacement);
  EXPECT_TRUE(state.clashes.empty());
  EXPECT_EQ(state.save_state, SaveState(save_states::Idle{}));

  const auto review = build_edit_review(state.draft, std::vector<TableColumn>{test::column("id"), test::column("v")});
  ASSERT_EQ(review.size(), 1u);
  // No key ordinal is passed for id, so the title shows the bare key value without a column name.
  EXPECT_EQ(review[0].title, "Row 2");
  ASSERT_EQ(review[0].cells.size(), 1u);
  EXPECT_EQ(review[0].cells[0].column, "v");
}

}  // namespace
}  // namespace vesk::engine
