/*
 * Checks the readable review of staged edits at three levels: the text of one value, the ordered
 * list that build_edit_review makes from a draft and its clashes, and review_table_edits, which
 * looks up the draft of an open table by handle, schema and name.
 */
#include "engine/tables/edit_review.h"

#include <gtest/gtest.h>

#include "engine/tables/table_fixture.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {
namespace {

TEST(ReviewValueText, ShowsNullEmptyBinaryCutAndLongTextsShortly) {
  const std::string long_text(500, 'x');
  struct Case {
    Cell value;
    std::string text;
  };
  // The limit is 120 characters: 500 are cut to 120 plus an ellipsis, while exactly 120 stay
  // whole. The binary case passes its length, 19, because the literal starts with a NUL byte and
  // would otherwise become an empty string; its six hex digits make 3 bytes.
  const std::vector<Case> cases = {
      {std::nullopt, "NULL"},
      {"", "\"\""},
      {"plain", "plain"},
      {long_text, std::string(120, 'x') + "…"},
      {std::string(120, 'y'), std::string(120, 'y')},
      {std::string("\0vesk-binary:00ff10", 19), "<binary, 3 bytes>"},
  };
  for (const Case& c : cases) EXPECT_EQ(review_value_text(c.value), c.text);
  // An ü takes two bytes in UTF-8, so this shows that the limit counts characters: 120 of them, or
  // 240 bytes, stay.
  std::string umlauts;
  for (int i = 0; i < 121; ++i) umlauts += "ü";
  std::string expected;
  for (int i = 0; i < 120; ++i) expected += "ü";
  EXPECT_EQ(review_value_text(umlauts), expected + "…");
}

TEST(BuildEditReview, ListsUpdatesDeletionsAndNewRowsWithTheirUndoActions) {
  const std::vector<TableColumn> columns = {test::column("a", core::ValueClass::Integer, 1),
                                            test::column("b", core::ValueClass::Integer, 2), test::column("v")};
  TableDraft draft;
  draft.updates[{"1", "2"}] = {{"1", "2", "old"}, {"1", "2", "new"}};
  draft.updates[{"3", "4"}] = {{"3", "4", "x"}, {"3", "4", "y"}};  // also deleted: shown once
  draft.deletes[{"3", "4"}] = {"3", "4", std::nullopt};
  draft.inserts.push_back({5, {InsertCell::default_cell(), InsertCell::value("7"), InsertCell::null_cell()}});
  draft.inserts.push_back({9, {InsertCell::default_cell(), InsertCell::default_cell(), InsertCell::default_cell()}});
  ClashRecords clashes;
  // Index 2 is column v, so "theirs" appears beside the old and new values of v.
  clashes[{"1", "2"}] = {{2, "theirs"}};

  // Updates come first, then deletions, then new rows. New rows are numbered by position, so ids 5
  // and 9 become 1 and 2, and cells left at their default are not listed.
  const std::vector<ReviewItem> expected = {
      {ReviewItem::Kind::Update, "Row a 1, b 2", {{"v", "old", "new", "theirs"}}, RowKey{"1", "2"}, std::nullopt,
       ReviewUndo::UndoUpdate, "Undo"},
      {ReviewItem::Kind::Delete,
       "Row a 3, b 4",
       {{"a", "3", std::nullopt, std::nullopt}, {"b", "4", std::nullopt, std::nullopt}, {"v", "NULL", std::nullopt, std::nullopt}},
       RowKey{"3", "4"},
       std::nullopt,
       ReviewUndo::UndoDelete,
       "Keep row"},
      {ReviewItem::Kind::Insert,
       "New row 1",
       {{"b", std::nullopt, "7", std::nullopt}, {"v", std::nullopt, "NULL", std::nullopt}},
       std::nullopt,
       5,
       ReviewUndo::DropInsert,
       "Remove"},
      {ReviewItem::Kind::Insert, "New row 2", {}, std::nullopt, 9, ReviewUndo::DropInsert, "Remove"},
  };
  EXPECT_EQ(build_edit_review(draft, clashes, columns), expected);
  EXPECT_TRUE(build_edit_review(TableDraft{}, columns).empty());
}

class ReviewTableEditsTest : public test::TableFixture {};

TEST_F(ReviewTableEditsTest, ReadsTheOpenTablesDraft) {
  {
    std::lock_guard guard(state()->mutex);
    state()->draft.deletes[{"4"}] = {"4", "d", "1", "t"};
  }
  auto items = review_table_edits(engine(), handle, "public", "items");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].title, "Row id 4");
  // A table that is not open gives an error, which callers can tell from an open table with
  // nothing staged.
  auto closed = review_table_edits(engine(), handle, "public", "other");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "This table is not open on the connection");
}

}  // namespace
}  // namespace vesk::engine
