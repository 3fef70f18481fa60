#include "engine/clipboard/clip_paste.h"

#include <gtest/gtest.h>

#include "engine/store/ui_state.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/table_fixture.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {
namespace {

using test::row;

constexpr std::nullopt_t NUL = std::nullopt;

class ClipPasteTest : public test::TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    record_loaded_rows(engine(), handle, "public", "items", columns_,
                       {row({"1", "a", "1", "true"}), row({"2", "b", "2", "false"}), row({"3", "c", "3", "true"}),
                        row({"4", "d", "4", "true"})},
                       next_table_query_seq(*engine().tables, handle, "public", "items"));
  }
  OpenTableRef items() const { return {handle, "public", "items"}; }
  TableDraft draft() {
    auto s = state();
    std::lock_guard guard(s->mutex);
    return s->draft;
  }
  std::size_t undo_steps() {
    auto s = state();
    std::lock_guard guard(s->mutex);
    return s->undo.size();
  }
  void set_settings(std::string_view text) {
    StoreLock held = store_->lock();
    ASSERT_TRUE(ui_state_put(held, "ui.settings", text));
  }
  static PasteAnchor anchor(std::vector<RowKey> keys, std::uint64_t col, std::uint64_t rows = 0,
                            std::uint64_t cols = 0, std::uint64_t first_row = 0) {
    return PasteAnchor{std::move(keys), col, first_row, rows, cols};
  }
  std::string refusal(const TableCommandResult& result) {
    return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "(staged)";
  }
};

std::vector<InsertCell> cells(std::initializer_list<InsertCell> list) { return list; }
InsertCell v(std::string text) { return InsertCell::value(std::move(text)); }
const InsertCell D = InsertCell::default_cell();
const InsertCell N = InsertCell::null_cell();

TEST_F(ClipPasteTest, RowsUnderAHeaderOrByPositionAreOneUndoStep) {
  const std::size_t before = undo_steps();
  auto pasted = paste_rows(engine(), items(), "name,id\nx,10\n,11\n", 0);
  ASSERT_EQ(refusal(pasted), "(staged)");
  pasted = paste_rows(engine(), items(), "5\tfalse\r\n", 2);
  ASSERT_EQ(refusal(pasted), "(staged)");
  const TableDraft staged = draft();
  ASSERT_EQ(staged.inserts.size(), 3u);
  EXPECT_EQ(staged.inserts[0].cells, cells({v("10"), v("x"), D, D}));
  EXPECT_EQ(staged.inserts[1].cells, cells({v("11"), N, D, D}));
  EXPECT_EQ(staged.inserts[2].cells, cells({D, D, v("5"), v("false")}));
  EXPECT_LT(staged.inserts[0].id, staged.inserts[1].id);
  EXPECT_LT(staged.inserts[1].id, staged.inserts[2].id);
  EXPECT_EQ(undo_steps(), before + 2);
}

TEST_F(ClipPasteTest, RowPasteRefusalsStageNothing) {
  struct Case {
    std::string_view text;
    std::uint64_t start;
    std::string_view message;
  };
  const Case cases[] = {
      {"", 0, "There is nothing to paste"},
      {"1", 5, "There are more values than columns to the right"},
      {"\"open", 0, "A quoted clipboard value was not closed"},
      {"name,id", 0, "Paste at least one row under the header"},
      {"name,name\nx,y", 0, "Duplicate column: name"},
      {"a,b", 3, "The rows have 2 values, but only 1 columns follow done"},
      {"20,x\n21,y,z", 0, "Row 2 has 3 values; expected 2"},
      {"id,qty\n20,1\n21,lots", 0, "Row 3: qty: Use a whole number"},
      {"id,name\n,x", 0, "Row 2: id: This field needs a value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(paste_rows(engine(), items(), c.text, c.start)), c.message) << c.text;
  }
  EXPECT_TRUE(draft().inserts.empty());
}

TEST_F(ClipPasteTest, ARowIdOrGeneratedColumnIsNeverWritten) {
  columns_ = {test::column("rowid", core::ValueClass::Integer, 1, false, false, "ROWID"), test::column("name"),
              test::column("total", core::ValueClass::Integer, std::nullopt, true, true)};
  record_open_table(engine(), handle, "main", "t", columns_);
  const OpenTableRef t{handle, "main", "t"};
  EXPECT_EQ(refusal(paste_rows(engine(), t, "1,x", 0)), "Row 1, rowid: The row id is set by the database");
  ASSERT_EQ(refusal(paste_rows(engine(), t, "x,9", 1)), "(staged)");
  auto s = table_state_get_or_open(*engine().tables, handle, "main", "t");
  std::lock_guard guard(s->mutex);
  ASSERT_EQ(s->draft.inserts.size(), 1u);
  EXPECT_EQ(s->draft.inserts[0].cells, cells({D, v("x"), D}));
}

TEST_F(ClipPasteTest, AnEditedResultsRefusalsHoldForPastes) {
  {
    auto s = state();
    std::lock_guard guard(s->mutex);
    s->add_row_refusal = "Rows cannot be added to this result";
    s->column_refusals = {std::nullopt, "This column comes from a join"};
  }
  EXPECT_EQ(refusal(paste_rows(engine(), items(), "10,x", 0)), "Rows cannot be added to this result");
  EXPECT_EQ(refusal(paste_cells(engine(), items(), "q\tr", anchor({{"2"}}, 0 + 1))),
            "Row 1, name: This column comes from a join");
  EXPECT_EQ(refusal(paste_cells(engine(), items(), "7", anchor({{"2"}}, 2))), "(staged)");
  EXPECT_EQ(draft().updates.at({"2"}).values, row({"2", "b", "7", "false"}));
  EXPECT_TRUE(draft().inserts.empty());
}

TEST_F(ClipPasteTest, ABlockRepeatsOverAWholeMultipleOfItself) {
  ASSERT_EQ(refusal(paste_cells(engine(), items(), "x\ny", anchor({{"1"}, {"2"}, {"3"}, {"4"}}, 1, 4, 1))),
            "(staged)");
  ASSERT_EQ(refusal(paste_cells(engine(), items(), "7\n8", anchor({{"1"}, {"2"}, {"3"}, {"4"}}, 2, 4, 1))),
            "(staged)");
  auto updates = draft().updates;
  EXPECT_EQ(updates.at({"1"}).values, row({"1", "x", "7", "true"}));
  EXPECT_EQ(updates.at({"2"}).values, row({"2", "y", "8", "false"}));
  EXPECT_EQ(updates.at({"3"}).values, row({"3", "x", "7", "true"}));
  EXPECT_EQ(updates.at({"4"}).values, row({"4", "y", "8", "true"}));

  // Three rows are no multiple of two: the block goes in once.
  ASSERT_EQ(refusal(paste_cells(engine(), items(), "P\nQ", anchor({{"1"}, {"2"}, {"3"}}, 1, 3, 1))), "(staged)");
  updates = draft().updates;
  EXPECT_EQ(updates.at({"1"}).values[1], "P");
  EXPECT_EQ(updates.at({"2"}).values[1], "Q");
  EXPECT_EQ(updates.at({"3"}).values[1], "x");
}

TEST_F(ClipPasteTest, CellPasteRefusalsStageNothing) {
  struct Case {
    std::string_view text;
    PasteAnchor anchor;
    std::string_view message;
  };
  const Case cases[] = {
      {"", anchor({{"1"}}, 1), "There is nothing to paste"},
      {"x", anchor({{"1"}}, 1, 2, 1), "Only 1 loaded rows follow the selected one"},
      {"x", anchor({}, 1), "Select a cell to paste into"},
      {"x\ny\nz", anchor({{"1"}, {"2"}}, 1), "Only 2 loaded rows follow the selected one"},
      {"x\ny", anchor({{"1"}, {"9"}}, 1, 0, 0, 10),
       "Row 12: That row is not loaded. Reload the table and try again"},
      {"x,5,true,w", anchor({{"1"}}, 1), "Row 1: There are more values than columns to the right"},
      {"5", anchor({{"1"}}, 0), "Row 1, id: The primary key cannot be changed"},
      {"ok\nlots", anchor({{"1"}, {"2"}}, 2, 0, 0, 4), "Row 5, qty: Use a whole number"},
      {"\"x", anchor({{"1"}}, 1), "A quoted clipboard value was not closed"},
      // A selection wider than the columns to the right is refused before
      // the block grows over it, however wide it claims to be.
      {"x", anchor({{"1"}}, 1, 1, 4), "There are more values than columns to the right"},
      {"x", anchor({{"1"}}, 1, 1, 1ULL << 62), "There are more values than columns to the right"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(paste_cells(engine(), items(), c.text, c.anchor)), c.message) << c.text;
  }
  EXPECT_TRUE(draft().updates.empty());
}

TEST_F(ClipPasteTest, APasteDuringASaveMarksTheRowsEditedMeanwhile) {
  {
    auto s = state();
    std::lock_guard guard(s->mutex);
    s->save_state = save_states::Saving{};
  }
  ASSERT_EQ(refusal(paste_cells(engine(), items(), "x\ny", anchor({{"2"}, {"3"}, {"4"}}, 1))), "(staged)");
  auto s = state();
  std::lock_guard guard(s->mutex);
  EXPECT_TRUE(is_saving(s->save_state));
  EXPECT_EQ(s->edited_while_saving, (std::set<RowKey>{{"2"}, {"3"}}));
}

TEST_F(ClipPasteTest, TheSettingsDecideTheSeparatorAndNullText) {
  set_settings(R"({"tables":{"copy_delimiter":"semicolon","copy_null_text":"null"}})");
  ASSERT_EQ(refusal(paste_cells(engine(), items(), "NULL;5\n;6", anchor({{"1"}, {"2"}}, 1))), "(staged)");
  EXPECT_EQ(draft().updates.at({"1"}).values, row({"1", NUL, "5", "true"}));
  EXPECT_EQ(draft().updates.at({"2"}).values, row({"2", "", "6", "false"}));
}

TEST_F(ClipPasteTest, ClassifyingNamesRowsOnlyUnderAHeader) {
  struct Case {
    std::string_view text;
    bool cells;
  };
  const Case cases[] = {
      {"id,name\n1,x", false}, {"name", false},   {"1,x", true},    {"", true},
      {"\"id", true},          {"id,id\n1,2", true}, {"id,nme\n1,x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::get<bool>(inspect_paste_text(engine(), items(), c.text)), c.cells) << c.text;
  }
  EXPECT_EQ(std::get<std::string>(inspect_paste_text(engine(), {handle, "public", "gone"}, "a")),
            "This table is not open on the connection");
}

}  // namespace
}  // namespace vesk::engine
