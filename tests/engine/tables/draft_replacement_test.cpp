/*
 * Checks how retain_row_drafts swaps in another draft: the draft and its undo base both become the
 * replacement, so the push_undo_step that follows adds no step, and clashes and save state are
 * brought into line.
 */
#include "engine/tables/draft_replacement.h"

#include <gtest/gtest.h>

#include "engine/tables/staged_view.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {
namespace {

StagedRow changed(std::string key, std::string before, std::string after) {
  return {{key, std::move(before)}, {key, std::move(after)}};
}

TEST(RetainRowDrafts, AReplacedDraftIsNoUndoStepAndKeepsOnlyTheClashesOfStagedRows) {
  TableState state;
  // Keys that differ only in a later value are separate rows.
  state.draft.updates[{"1", "a"}] = changed("1", "x", "y");
  state.draft.updates[{"1", "b"}] = changed("1", "x", "z");
  // A clash pairs a column index, counted from zero, with the other value: here column 1 and "c".
  // Only the row {"1", "b"} stays staged below, so only its clash may survive.
  state.clashes[{"1", "a"}] = {{1, "c"}};
  state.clashes[{"1", "b"}] = {{1, "d"}};
  state.save_state = save_states::Saved{};
  TableDraft replacement;
  replacement.updates[{"1", "b"}] = changed("1", "x", "z");
  retain_row_drafts(state, replacement);
  push_undo_step(state);
  EXPECT_TRUE(state.undo.empty());
  EXPECT_EQ(state.draft, replacement);
  EXPECT_EQ(state.undo_base, replacement);
  ASSERT_EQ(state.clashes.size(), 1u);
  EXPECT_TRUE(state.clashes.contains(RowKey{"1", "b"}));
  EXPECT_EQ(state.save_state, SaveState(save_states::Idle{}));
}

TEST(RetainRowDrafts, ARunningSaveKeepsItsState) {
  TableState state;
  // Unlike Saved, which falls back to Idle, Saving must outlast the swap.
  state.save_state = save_states::Saving{};
  retain_row_drafts(state, TableDraft{});
  EXPECT_TRUE(is_saving(state.save_state));
}

}  // namespace
}  // namespace vesk::engine
