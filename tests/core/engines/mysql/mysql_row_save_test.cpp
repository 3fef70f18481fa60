// Saving staged row edits on MariaDB: one transaction for the whole save,
// the checks that come before it, conflicts and found-row counting.

#include <gtest/gtest.h>

#include "core/catalog/table_structure.h"
#include "core/dialect/row_edits.h"
#include "core/dialect/save_plan.h"
#include "mysql_test_database.h"

namespace vesk::core {
namespace {

using test::run;

class MySqlRowSaveTest : public test_mysql::MySqlDatabaseTest {
 protected:
  void SetUp() override {
    MySqlDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    exec({"CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10) NOT NULL) ENGINE=InnoDB",
          "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')"});
  }

  TableRef t() const { return TableRef{database_, "t"}; }

  static RowUpdate update(std::string id, std::string from, std::string to) {
    return RowUpdate{{id}, {CellEdit{"v", std::move(to)}}, {CellEdit{"id", id}, CellEdit{"v", std::move(from)}}};
  }

  std::string contents() {
    std::string text;
    for (const auto& row : rows("SELECT id, v FROM t ORDER BY id")) text += *row[0] + "=" + *row[1] + " ";
    return text;
  }
};

TEST_F(MySqlRowSaveTest, NothingToSaveAndReadOnlyEnginesDoNoWork) {
  // A table that does not exist shows that nothing was looked up.
  const std::vector<TableEdits> empty{TableEdits{TableRef{database_, "nope"}, {}, {}, {}}};
  auto saved = run(engine().save_rows(empty));
  ASSERT_TRUE(saved) << debug_string(saved.error());
  EXPECT_EQ(*saved, RowSaveCounts{});

  test::run(engine().close_pool());
  engine_.reset();
  const std::vector<TableEdits> edits{TableEdits{TableRef{database_, "nope"}, {update("1", "a", "b")}, {}, {}}};
  auto refused = run(engine(true).save_rows(edits));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);
  EXPECT_EQ(refused.error().message, "This connection is read only");
}

TEST_F(MySqlRowSaveTest, AllChangesAreSavedTogetherAndRewritingAValueIsNoConflict) {
  const std::vector<RowUpdate> updates{update("1", "a", "a"), update("2", "b", "B")};
  const std::vector<RowInsert> inserts{RowInsert{{CellEdit{"id", "4"}, CellEdit{"v", "d"}}}};
  const std::vector<RowDelete> deletes{RowDelete{{"3"}, {CellEdit{"id", "3"}, CellEdit{"v", "c"}}}};
  auto saved = run(engine().save_table_rows(t(), updates, inserts, deletes));
  ASSERT_TRUE(saved) << debug_string(saved.error());
  EXPECT_EQ(*saved, (RowSaveCounts{2, 1, 1}));
  EXPECT_EQ(contents(), "1=a 2=B 4=d ");
}

TEST_F(MySqlRowSaveTest, ARowRemovedMeanwhileIsAConflictAndNothingIsSaved) {
  exec({"DELETE FROM t WHERE id = 2"});
  const std::vector<RowUpdate> updates{update("1", "a", "x"), update("2", "b", "y")};
  auto saved = run(engine().save_table_rows(t(), updates, {}, {}));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ErrorKind::Conflict);
  EXPECT_EQ(saved.error().message, "One or more rows changed or were removed");
  EXPECT_EQ(saved.error().hint, "Reload the table and try again. Nothing was saved.");
  EXPECT_EQ(contents(), "1=a 3=c ");

  // A database refusal rolls back the first insert the same way.
  const std::vector<RowInsert> bad{RowInsert{{CellEdit{"id", "9"}, CellEdit{"v", "z"}}},
                                   RowInsert{{CellEdit{"id", "10"}, CellEdit{"v", std::nullopt}}}};
  auto refused = run(engine().save_table_rows(t(), {}, bad, {}));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().kind, ErrorKind::Conflict);
  EXPECT_EQ(contents(), "1=a 3=c ");
}

TEST_F(MySqlRowSaveTest, AMyIsamTableIsRefusedBeforeAnythingIsWritten) {
  exec({"CREATE TABLE m (id INT PRIMARY KEY, v VARCHAR(10)) ENGINE=MyISAM"});
  const std::vector<TableEdits> edits{
      TableEdits{t(), {update("1", "a", "x")}, {}, {}},
      TableEdits{TableRef{database_, "m"}, {}, {RowInsert{{CellEdit{"id", "1"}, CellEdit{"v", "m"}}}}, {}}};
  auto saved = run(engine().save_rows(edits));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "This table cannot save an atomic edit batch");
  EXPECT_EQ(contents(), "1=a 2=b 3=c ");
  EXPECT_EQ(value("SELECT COUNT(*) FROM m"), "0");
}

// Each table is read under the lock its writes take, in the save's own
// transaction: a table gone or keyed otherwise by then writes nothing of
// any table, and a unique key stands in for a missing primary key.
TEST_F(MySqlRowSaveTest, WhatEachTableIsWhenLockedDecidesTheWholeSave) {
  exec({"CREATE TABLE u (code VARCHAR(5) NOT NULL, v VARCHAR(10), UNIQUE KEY (code)) ENGINE=InnoDB",
        "INSERT INTO u VALUES ('k', 'x')"});
  const auto keyed = [](TableRef table, std::vector<RowUpdate> updates, std::vector<std::string> key) {
    TableEdits edits{std::move(table), std::move(updates), {}, {}};
    edits.key_columns = std::move(key);
    return edits;
  };
  const RowUpdate on_u{{"k"}, {CellEdit{"v", "y"}}, {CellEdit{"code", "k"}, CellEdit{"v", "x"}}};
  struct Case {
    const char* name;
    std::vector<TableEdits> edits;
    std::optional<std::string> refusal;  // the error's message; none when saved
    const char* t_after;
    const char* u_after;
  };
  const Case cases[] = {
      {"a table gone",
       {keyed(t(), {update("1", "a", "x")}, {"id"}), keyed(TableRef{database_, "gone"}, {on_u}, {"code"})},
       std::string(table_not_found_error(TableRef{database_, "gone"}).message),
       "1=a 2=b 3=c ",
       "x"},
      {"keyed otherwise",
       {keyed(TableRef{database_, "u"}, {on_u}, {"code"}), keyed(t(), {update("1", "a", "x")}, {"v"})},
       std::string(key_changed_error().message),
       "1=a 2=b 3=c ",
       "x"},
      {"a unique key for its key",
       {keyed(t(), {update("1", "a", "x")}, {"id"}), keyed(TableRef{database_, "u"}, {on_u}, {"code"})},
       std::nullopt,
       "1=x 2=b 3=c ",
       "y"},
  };
  for (const Case& c : cases) {
    auto saved = run(engine().save_rows(c.edits));
    if (c.refusal) {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_EQ(saved.error().message, *c.refusal) << c.name;
    } else {
      ASSERT_TRUE(saved) << c.name << ": " << debug_string(saved.error());
      EXPECT_EQ(*saved, (RowSaveCounts{2, 0, 0})) << c.name;
    }
    EXPECT_EQ(contents(), c.t_after) << c.name;
    EXPECT_EQ(value("SELECT v FROM u"), c.u_after) << c.name;
  }
}

}  // namespace
}  // namespace vesk::core
