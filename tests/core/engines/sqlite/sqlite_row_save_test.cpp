// Saving staged row edits of SQLite tables in one transaction.

#include <gtest/gtest.h>

#include "core/dialect/row_edits.h"
#include "core/dialect/save_plan.h"
#include "sqlite_test_support.h"

namespace vesk::core {
namespace {

using test::run;

// Saves staged edits to a table of three named rows and compares the table before and after. Each
// edit carries the key of its row and the values it was loaded with, which is how a save notices
// that a row has changed in between. names reads the table back in key order, so a save that was
// undone shows as the old list.
class SqliteRowSaveTest : public test::SqliteScratch {
 protected:
  void SetUp() override {
    SqliteScratch::SetUp();
    exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
        "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    engine_ = open_engine();
    ASSERT_TRUE(engine_);
  }

  // The three parts are the key, the new cells and the loaded cells. rename("1", "a", "x") sets
  // name to x in the row with id 1, provided the row still holds id 1 and name a.
  static RowUpdate rename(const std::string& id, const std::string& from, const std::string& to) {
    return RowUpdate{{id}, {CellEdit{"name", to}}, {CellEdit{"id", id}, CellEdit{"name", from}}};
  }

  std::vector<std::vector<std::optional<std::string>>> names() { return rows_of("SELECT name FROM t ORDER BY id"); }

  TableRef table_{"main", "t"};
  std::shared_ptr<SqliteEngine> engine_;
};

TEST_F(SqliteRowSaveTest, NothingToSaveTakesNoConnection) {
  // The table is named, but its lists of updates, inserts and deletes are empty. The pool size of
  // 0 below shows that not even a connection was opened.
  auto saved = run(engine_->save_rows({TableEdits{table_, {}, {}, {}}}));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (RowSaveCounts{0, 0, 0}));
  EXPECT_EQ(engine_->pool()->size(), 0u);
}

TEST_F(SqliteRowSaveTest, AReadOnlyEngineRefusesBeforeLookingAtTheTable) {
  auto read_only = open_engine(true);
  ASSERT_TRUE(read_only);
  // The table does not exist, so looking it up first would give a different error from the
  // read-only one.
  auto refused = run(read_only->save_table_rows(TableRef{"main", "nothing"}, {rename("1", "a", "x")}, {}, {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);
  EXPECT_EQ(refused.error().message, "This connection is read only");
  EXPECT_EQ(refused.error().hint, "Unlock editing to make changes.");
}

TEST_F(SqliteRowSaveTest, ChangesOfSeveralTablesAreSavedTogether) {
  exec("CREATE TABLE u(v TEXT)");
  std::vector<TableEdits> edits{
      TableEdits{table_,
                 {rename("1", "a", "x")},
                 {RowInsert{{CellEdit{"id", "4"}, CellEdit{"name", "d"}}}},
                 {RowDelete{{"3"}, {CellEdit{"id", "3"}, CellEdit{"name", "c"}}}}},
      TableEdits{TableRef{"main", "u"}, {}, {RowInsert{{CellEdit{"v", "new"}}}}, {}},
  };
  auto saved = run(engine_->save_rows(edits));
  ASSERT_TRUE(saved) << debug_string(saved.error());
  // The counts add up over both tables: one update, two inserts (one in t, one in u) and one
  // delete.
  EXPECT_EQ(*saved, (RowSaveCounts{1, 2, 1}));
  // Row 1 is renamed, row 2 untouched, row 3 gone and row 4 new.
  EXPECT_EQ(names(), (decltype(names()){{"x"}, {"b"}, {"d"}}));
  EXPECT_EQ(rows_of("SELECT v FROM u"), (decltype(names()){{"new"}}));
}

TEST_F(SqliteRowSaveTest, ARowChangedMeanwhileUndoesTheWholeSave) {
  // Removes row 2 behind the back of the edits, which still expect to find it.
  exec("DELETE FROM t WHERE id = 2");
  auto saved = run(engine_->save_table_rows(table_, {rename("1", "a", "x"), rename("2", "b", "y")}, {}, {}));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ErrorKind::Conflict);
  EXPECT_EQ(saved.error().message, "One or more rows changed or were removed");
  EXPECT_EQ(saved.error().hint, "Reload the table and try again. Nothing was saved.");
  // The rename of row 1 would have matched by itself; its name is still "a" because the save is
  // undone as a whole.
  EXPECT_EQ(names(), (decltype(names()){{"a"}, {"c"}}));
}

TEST_F(SqliteRowSaveTest, AFailingInsertLeavesNothingOfTheSave) {
  // name is declared NOT NULL and the new row gives it no value, so the insert fails after a valid
  // rename.
  auto saved = run(engine_->save_table_rows(table_, {rename("1", "a", "x")},
                                            {RowInsert{{CellEdit{"id", "9"}, CellEdit{"name", std::nullopt}}}}, {}));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "This field needs a value");
  // Changes are numbered across the kinds of edit: the rename is change 1 and the insert is change
  // 2.
  EXPECT_EQ(saved.error().detail, "Change 2 of 2: name");
  EXPECT_EQ(names(), (decltype(names()){{"a"}, {"b"}, {"c"}}));
  // The connection went back without an open transaction.
  auto again = run(engine_->save_table_rows(table_, {rename("1", "a", "x")}, {}, {}));
  ASSERT_TRUE(again) << debug_string(again.error());
}

TEST_F(SqliteRowSaveTest, FiveHundredAndOneDeletesRunAsTwoStatements) {
  exec(
      "CREATE TABLE many(k INTEGER PRIMARY KEY);"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 501) "
      "INSERT INTO many SELECT x FROM c");
  const TableRef many{"main", "many"};
  auto columns = run(engine_->grid_columns(many));
  ASSERT_TRUE(columns);
  std::vector<RowDelete> deletes;
  for (int k = 1; k <= 501; ++k) deletes.push_back(RowDelete{{std::to_string(k)}, {CellEdit{"k", std::to_string(k)}}});
  // Builds the statements separately, because the total that a save returns does not show how the
  // deletes were split.
  auto statements = build_row_edit_sql(SqlDialect::Sqlite, many, *columns, CastTypes{}, {}, {}, deletes);
  ASSERT_TRUE(statements);
  ASSERT_EQ(statements->size(), 2u);
  // Each statement carries the number of rows it must remove: 500 in the first and the one left
  // over in the second.
  EXPECT_EQ((*statements)[0].effect, RowEffect::remove(500));
  EXPECT_EQ((*statements)[1].effect, RowEffect::remove(1));

  auto saved = run(engine_->save_table_rows(many, {}, {}, deletes));
  ASSERT_TRUE(saved) << debug_string(saved.error());
  // The count is the sum over both statements, 500 + 1.
  EXPECT_EQ(saved->deleted, 501u);
  EXPECT_EQ(rows_of("SELECT count(*) FROM many"), (decltype(names()){{"0"}}));
}

// Reals that 15 digits do not tell apart: the page shows each exactly, and
// a row found by its key and its loaded values is saved without a clash,
// the other row untouched.
TEST_F(SqliteRowSaveTest, RealKeysAndValuesAreReadAndMatchedExactly) {
  // 0.1 + 0.2 is a different real from 0.3 but looks the same at 15 digits, and 1e999 is too large
  // for a real and becomes infinity. Column u has no type, so it keeps an integer, a real and a
  // text as they were given.
  exec("CREATE TABLE w(k REAL PRIMARY KEY, v REAL, u) WITHOUT ROWID;"
       "INSERT INTO w VALUES (0.3, 0.3, 1), (0.1 + 0.2, 1e999, 1.5), (1e300, 0.1 + 0.2, '1.5')");
  const TableRef w{"main", "w"};
  auto columns = run(engine_->grid_columns(w));
  ASSERT_TRUE(columns);
  PageRequest request;
  request.limit = 10;
  // With false the order is ascending, which puts 0.3 right before its close neighbour.
  request.sort = TableSort{"k", false};
  auto page = run(engine_->fetch_page(w, *columns, request));
  ASSERT_TRUE(page) << debug_string(page.error());
  using Rows = std::vector<PageRow>;
  EXPECT_EQ(page->rows, (Rows{{"0.3", "0.3", "1"}, {"0.30000000000000004", "Inf", "1.5"},
                              {"1e300", "0.30000000000000004", "1.5"}}));
  // One letter for each column: r for real, i for integer, t for text. The real 1.5 and the text
  // '1.5' show the same cell, and only this tells them apart.
  EXPECT_EQ(page->storage_classes, (std::vector<std::string>{"rri", "rrr", "rrt"}));

  for (const PageRow& row : page->rows) {
    RowUpdate update{{*row[0]}, {CellEdit{"u", "saved"}}, {CellEdit{"k", row[0]}, CellEdit{"v", row[1]}}};
    // This row is left alone on purpose: a match that rounded the key would hit it along with its
    // neighbour, and the check below would find it changed.
    if (row[0] == "0.3") continue;
    auto saved = run(engine_->save_table_rows(w, {update}, {}, {}));
    ASSERT_TRUE(saved) << *row[0] << " " << debug_string(saved.error());
  }
  // quote writes a real with enough digits to read back as the same value, so the two close keys
  // look different here.
  EXPECT_EQ(rows_of("SELECT quote(k), u FROM w ORDER BY k"),
            (decltype(rows_of("")){{"0.3", "1"},
                                   {"3.00000000000000044408e-01", "saved"},
                                   {"1.0e+300", "saved"}}));
  // A loaded value that is no longer there is still a clash.
  RowUpdate stale{{"1e300"}, {CellEdit{"u", "again"}}, {CellEdit{"k", "1e300"}, CellEdit{"v", "0.3"}}};
  // The row with this key is there, but its v is 0.1 + 0.2 and not 0.3. The loaded values do not
  // include u, so v alone causes the clash.
  auto refused = run(engine_->save_table_rows(w, {stale}, {}, {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Conflict);
}

}  // namespace
}  // namespace vesk::core
