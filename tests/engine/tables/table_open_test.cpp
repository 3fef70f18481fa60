/*
 * Opens a table through load_table_structure against a fake core with scripted replies, then
 * checks what ends up in the shared table state. A test that needs a draft plants it in the
 * engine's kept-draft map or in the state itself, scripts the column reply and only then opens,
 * because open() blocks until the load has finished. The state is read back under its mutex. The
 * closing test compares column lists directly, with no engine or core involved.
 */
#include "engine/tables/table_open.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/tables/kept_drafts.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/table_save.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_fixture.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;

class TableOpenTest : public test::TableFixture {
 protected:
  core::Result<OpenTableView> open() { return runtime_.block_on(load_table_structure(engine_, handle, "public", "items")); }

  void answer_columns(std::vector<TableColumn> columns) {
    core_->script(K::TableColumns, test::FakeCore::Reply(core::CoreReply(std::move(columns))));
  }

  // Sent on its own or as a cancellable run.
  bool asked(K kind) const {
    // Both lists have to be searched: a request wrapped in a cancellable run shows its own kind
    // only in tracked(), so looking at kinds() alone could let a "was not asked" check pass
    // wrongly.
    return std::ranges::count(core_->kinds(), kind) > 0 ||
           std::ranges::any_of(core_->tracked(), [&](const auto& run) { return run.second == kind; });
  }

  // A draft kept in an earlier run: one changed row and one new row.
  TableDraft keep_draft(bool save_sent = false) {
    TableDraft draft;
    // The first row holds the values as loaded and the second the staged ones, so row 1 has its
    // name changed from "a" to "b".
    draft.updates[{"1"}] = {{"1", "a", "2", "t"}, {"1", "b", "2", "t"}};
    draft.inserts.push_back({7, {InsertCell::value("9"), InsertCell::default_cell(), {}, {}}});
    const auto key = kept_draft_key(engine(), handle, "public", "items");
    EXPECT_TRUE(key);
    KeptDrafts& kept = engine().tables->kept_drafts();
    std::lock_guard guard(kept.mutex);
    // The columns are stored beside the draft because a later open compares them with the table's
    // current ones to decide whether the draft still fits.
    kept.map[*key] = KeptDraft{columns_, draft, save_sent};
    return draft;
  }
};

TEST_F(TableOpenTest, AKeptDraftComesBackAndIsFencedOnlyWhenItsTableLostAColumn) {
  for (bool lost_column : {false, true}) {
    SCOPED_TRACE(lost_column);
    // Both passes share one fixture, so the view has to go first; otherwise the second pass would
    // start from the table the first one opened.
    engine().tables->remove_view(handle, TableKey{"public", "items"});
    const TableDraft kept = keep_draft();
    std::vector<TableColumn> now = columns_;
    // The kept rows still carry a value for the dropped column, so the draft no longer lines up
    // with the structure that is read.
    if (lost_column) now.pop_back();
    answer_columns(now);
    core_->script(K::CountRows, test::FakeCore::Reply(core::CoreReply(std::int64_t{3})));

    auto view = open();
    ASSERT_TRUE(view) << view.error().message;
    EXPECT_EQ(view->columns, now);
    EXPECT_EQ(view->row_count, 3u);
    // The view handed to the caller and the one recorded in the engine must be equal, since other
    // code reads the recorded copy.
    EXPECT_EQ(copy_open_table(engine(), handle, "public", "items"), *view);

    std::lock_guard guard(state()->mutex);
    EXPECT_EQ(state()->draft, kept);
    // The counter resumes from the kept insert, whose id is 7, rather than starting over and
    // handing out ids the draft already uses.
    EXPECT_EQ(state()->next_new_row_id, 7u);
    // Bringing a draft back is not an edit, so there is nothing to undo.
    EXPECT_TRUE(state()->undo.empty());
    EXPECT_EQ(state()->schema_changed, lost_column);
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_EQ(state()->structure_lock.has_value(), lost_column);
    if (lost_column) {
      EXPECT_EQ(state()->structure_lock->message,
                "The table's columns changed. Your draft is kept with its original column names");
      EXPECT_EQ(state()->structure_lock->hint,
                "Review or copy your draft, then discard it to reload the new structure. Saving is blocked.");
    }
  }
}

TEST_F(TableOpenTest, AStateWithStagedWorkKeepsItOverTheKeptDraft) {
  forget_open_table(engine(), handle, "public", "items");
  keep_draft();
  TableDraft own;
  // This draft deletes row 5 while the kept one changes row 1 and adds a row, so the comparison
  // after the open shows which of the two won.
  own.deletes[{"5"}] = {"5", "e", "1", "t"};
  {
    // The inner scope gives the mutex back before open() works on the same state.
    std::lock_guard guard(state()->mutex);
    state()->draft = own;
  }
  answer_columns(columns_);
  ASSERT_TRUE(open());
  std::lock_guard guard(state()->mutex);
  EXPECT_EQ(state()->draft, own);
  EXPECT_FALSE(state()->schema_changed);
}

// The process ended while a save of the draft was out: the draft comes back
// failed with its outcome unknown, and saves stay refused until rows read
// after the reopening show what the database holds.
TEST_F(TableOpenTest, ADraftKeptWithASaveOutReopensWithItsOutcomeUnknown) {
  engine().tables->remove_view(handle, TableKey{"public", "items"});
  const TableDraft kept = keep_draft(true);
  answer_columns(columns_);
  ASSERT_TRUE(open());
  {
    std::lock_guard guard(state()->mutex);
    // The whole draft returns, including edits the interrupted save may already have written,
    // because nothing yet tells which ones were.
    EXPECT_EQ(state()->draft, kept);
    EXPECT_EQ(state()->save_state,
              SaveState(save_states::Failed{"outcomeUnknown", "The save was interrupted before the database answered",
                                            "Reload the rows to see what was written.", std::nullopt}));
    EXPECT_TRUE(state()->outcome_unknown);
  }
  auto refused = runtime_.block_on(save_table_edits(engine_, handle, "public", "items"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The last save may or may not have been written.");
  // The refusal happens inside the engine: no batch reached the core, either on its own or as a
  // cancellable run.
  EXPECT_FALSE(asked(K::ApplyRowBatch));

  // The sequence number is drawn after the reopening, so the rows recorded with it count as read
  // later than the interrupted save.
  const std::uint64_t seq = next_table_query_seq(*engine().tables, handle, "public", "items");
  // Row 1 comes back with name "a", the value from before the staged change to "b". The update was
  // therefore not written, and the draft stays whole while the doubt is lifted.
  record_loaded_rows(engine(), handle, "public", "items", columns_, {{"1", "a", "2", "t"}}, seq);
  {
    std::lock_guard guard(state()->mutex);
    EXPECT_FALSE(state()->outcome_unknown);
    EXPECT_EQ(state()->draft, kept);
  }
  KeptDrafts& drafts = engine().tables->kept_drafts();
  std::lock_guard guard(drafts.mutex);
  // The kept copy has to drop its mark as well, or the next start would bring the draft back as
  // unknown again. at() also proves that the entry is still there, since it throws on a missing
  // key.
  EXPECT_FALSE(drafts.map.at(*kept_draft_key(engine(), handle, "public", "items")).save_sent);
}

TEST_F(TableOpenTest, ExtrasThatFailLeaveTheirPartUnknownAndEnumsAreAskedOnlyForEnumColumns) {
  answer_columns(columns_);
  core_->script(K::CountRows, test::FakeCore::Reply(std::unexpected(core::VeskError::other("permission denied"))));
  auto plain = open();
  ASSERT_TRUE(plain);
  // A refused count leaves the number absent rather than zero, so an unknown size can't be taken
  // for an empty table.
  EXPECT_FALSE(plain->row_count);
  EXPECT_FALSE(asked(K::EnumLabels));

  std::vector<TableColumn> with_enum = columns_;
  with_enum.push_back(test::column("mood", core::ValueClass::Enum, std::nullopt, true, false, "mood"));
  answer_columns(with_enum);
  core_->script(K::CountRows, test::FakeCore::Reply(core::CoreReply(std::int64_t{2})));
  core_->script(K::EnumLabels,
                test::FakeCore::Reply(core::CoreReply(core::EnumLabels{{"mood", {"sad", "happy"}}})));
  auto enums = open();
  ASSERT_TRUE(enums);
  EXPECT_EQ(enums->enum_values, (core::EnumLabels{{"mood", {"sad", "happy"}}}));
  // The structure read alone can fail the open.
  core_->script(K::TableColumns, test::FakeCore::Reply(std::unexpected(core::VeskError::other("gone"))));
  auto failed = open();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "gone");
  // A failed open leaves the view recorded by the last good one untouched, enum labels included.
  EXPECT_EQ(copy_open_table(engine(), handle, "public", "items"), *enums);
}

TEST(SameTableColumns, EveryComparedFieldCountsAndAnAbsentKeyOnBothSidesDoesNot) {
  const TableColumn base = test::column("id", core::ValueClass::Integer, 1, false);
  // Copies the base and changes one field, so a wrong result points at exactly that field.
  auto with = [&](auto change) {
    TableColumn c = base;
    change(c);
    return c;
  };
  struct Case {
    TableColumn other;
    bool same;
  };
  const std::vector<Case> cases = {
      {base, true},
      {with([](TableColumn& c) { c.pk_ordinal = 2; }), false},
      {with([](TableColumn& c) { c.name = "key"; }), false},
      {with([](TableColumn& c) { c.data_type = "bigint"; }), false},
      {with([](TableColumn& c) { c.value_class = core::ValueClass::Numeric; }), false},
      {with([](TableColumn& c) { c.nullable = true; }), false},
      {with([](TableColumn& c) { c.generated = true; }), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_table_columns(std::vector{base}, std::vector{c.other}), c.same) << c.other.name;
  }
  const TableColumn unkeyed = test::column("note");
  // Neither side has a key ordinal here, and two absent ordinals compare as equal.
  EXPECT_TRUE(same_table_columns(std::vector{unkeyed}, std::vector{unkeyed}));
  // A list that merely starts with the same columns is still different, because the lengths count
  // too.
  EXPECT_FALSE(same_table_columns(std::vector{unkeyed}, std::vector{unkeyed, unkeyed}));
}

}  // namespace
}  // namespace vesk::engine
