/*
 * Drives the staging commands on a table of three loaded rows: filling cells, settling clashes and
 * adding new rows. Each command answers either with the table's changes or with a refusal text, so
 * the tests look at which of the two came back and then at the shared draft. Tests that need a
 * draft or clash in place write it straight into the state under its mutex and leave that block
 * before calling a command.
 */
#include "engine/tables/staging.h"

#include <gtest/gtest.h>

#include "engine/tables/stage_values.h"
#include "engine/tables/table_fixture.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {
namespace {

using test::row;

class StagingTest : public test::TableFixture {
 protected:
  // The base has to run first, since it opens the handle and the table these rows belong to.
  void SetUp() override {
    TableFixture::SetUp();
    record_loaded_rows(engine(), handle, "public", "items", columns_,
                       {row({"1", "a", "1", "true"}), row({"2", "b", "2", "false"}), row({"3", "c", "3", "true"})},
                       next_table_query_seq(*engine().tables, handle, "public", "items"));
  }
  OpenTableRef items() const { return {handle, "public", "items"}; }
  // Returns a copy made under the lock, so the caller can inspect it without holding the mutex.
  std::map<RowKey, StagedRow> updates() {
    auto s = state();
    std::lock_guard guard(s->mutex);
    return s->draft.updates;
  }
};

TEST_F(StagingTest, FillDownCopiesTheFirstRowAndSkipsDeletedRows) {
  {
    auto s = state();
    std::lock_guard guard(s->mutex);
    s->draft.deletes[{"2"}] = row({"2", "b", "2", "false"});
  }
  // Columns 1 and 2 are name and qty. Row 3 takes "a" and "1" from row 1 and keeps its own done
  // cell; row 1 is only the source, so it gains no update.
  auto reply = fill_cells(engine(), items(), FillSource{FillSource::Kind::Down, {}},
                          std::vector<RowKey>{{"1"}, {"2"}, {"3"}}, std::vector<std::uint64_t>{1, 2}, 0);
  ASSERT_TRUE(std::holds_alternative<TableChanges>(reply)) << std::get<std::string>(reply);
  const auto staged = updates();
  EXPECT_FALSE(staged.contains({"1"}));
  EXPECT_FALSE(staged.contains({"2"}));
  EXPECT_EQ(staged.at({"3"}).values, row({"3", "a", "1", "true"}));
}

TEST_F(StagingTest, AFillRefusedPartWayLeavesNothingStaged) {
  // The last argument is the position of the first key in the grid. Key "9" is at index 2, so
  // counted from one it is row 10 + 2 + 1 = 13.
  auto reply = fill_cells(engine(), items(), FillSource{FillSource::Kind::Value, "7"},
                          std::vector<RowKey>{{"1"}, {"2"}, {"9"}}, std::vector<std::uint64_t>{2}, 10);
  EXPECT_EQ(std::get<std::string>(reply), "Row 13: That row is not loaded. Reload the table and try again");
  EXPECT_TRUE(updates().empty());

  // The name column would accept "x", but qty refuses it, and the name cell must not stay staged
  // on its own.
  reply = fill_cells(engine(), items(), FillSource{FillSource::Kind::Value, "x"},
                     std::vector<RowKey>{{"1"}, {"2"}}, std::vector<std::uint64_t>{1, 2}, 0);
  EXPECT_EQ(std::get<std::string>(reply), "Row 1, qty: Use a whole number");
  EXPECT_TRUE(updates().empty());
  // Indexes count from zero, so with four columns 3 is the last and 4 is out of range.
  EXPECT_EQ(std::get<std::string>(fill_cells(engine(), items(), FillSource{}, std::vector<RowKey>{{"1"}},
                                             std::vector<std::uint64_t>{4}, 0)),
            "Column 4 does not exist");
  EXPECT_EQ(std::get<std::string>(fill_cells(engine(), items(), FillSource{}, {}, std::vector<std::uint64_t>{1}, 0)),
            "Select the cells to fill");
}

TEST_F(StagingTest, TheirsOnAKeyColumnIsRefusedAndMineDropsTheClash) {
  {
    auto s = state();
    std::lock_guard guard(s->mutex);
    ASSERT_FALSE(stage_cell_update(*s, core::EngineKind::Postgres, columns_, {"1"}, "name", "mine"));
    s->clashes[{"1"}] = {{0, "9"}, {1, "theirs"}};
  }
  EXPECT_EQ(std::get<std::string>(resolve_clash(engine(), items(), {"1"}, "id", ClashPick::Theirs)),
            "The primary key cannot be changed");
  // The refusal leaves both entries in place, the key column's included.
  EXPECT_EQ(state()->clashes.at({"1"}).size(), 2u);
  // Mine removes only the entry for id; the one for name is settled next, and with it the row's
  // whole clash entry goes.
  ASSERT_TRUE(std::holds_alternative<TableChanges>(resolve_clash(engine(), items(), {"1"}, "id", ClashPick::Mine)));
  auto reply = resolve_clash(engine(), items(), {"1"}, "name", ClashPick::Theirs);
  ASSERT_TRUE(std::holds_alternative<TableChanges>(reply));
  EXPECT_EQ(updates().at({"1"}).values[1], "theirs");
  EXPECT_FALSE(state()->clashes.contains({"1"}));
}

TEST_F(StagingTest, NewRowsTakeRisingIdsAndCheckedCells) {
  auto first = add_insert_row(engine(), items());
  auto second = add_insert_row(engine(), items());
  ASSERT_TRUE(std::holds_alternative<TableChanges>(second));
  EXPECT_EQ(std::get<TableChanges>(second).inserts.back().id, 2u);
  EXPECT_EQ(std::get<std::string>(set_insert_cell_command(engine(), items(), 1, "qty", InsertCell::value("x"))),
            "Use a whole number");
  EXPECT_EQ(std::get<std::string>(set_insert_cell_command(engine(), items(), 9, "qty", InsertCell::value("1"))),
            "There is no such new row");
  auto set = set_insert_cell_command(engine(), items(), 1, "qty", InsertCell::value(" 5 "));
  ASSERT_TRUE(std::holds_alternative<TableChanges>(set));
  // The check accepts the number with spaces around it, and the cell keeps the text as typed.
  EXPECT_EQ(std::get<TableChanges>(set).inserts.front().cells[2], InsertCell::value(" 5 "));
  // Locked connections refuse before anything changes.
  {
    auto& table = engine().sessions->handles();
    std::lock_guard guard(table.mutex);
    table.records.at(handle).read_only = true;
  }
  EXPECT_EQ(std::get<std::string>(add_insert_row(engine(), items())), "Editing is locked. Unlock editing to make changes.");
}

}  // namespace
}  // namespace vesk::engine
