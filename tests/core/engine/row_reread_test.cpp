// Re-reading one cell by its row key on the real PostgreSQL server.

#include "core/engine/row_reread.h"

#include <gtest/gtest.h>

#include "core/engines/postgres/pg_test_schema.h"

namespace vesk::core {
namespace {

using test::run;

class RowRereadTest : public PgSchemaTest {
 protected:
  // An empty optional stands for SQL NULL, so a failed read returns "<failed>" to keep the two
  // apart.
  std::optional<std::string> cell(std::vector<std::string> key, std::string column) {
    auto cell = run(engine_->reread_row(table("t"), columns(), std::move(key), std::move(column)));
    EXPECT_TRUE(cell) << debug_string(cell.error());
    return cell ? *cell : std::optional<std::string>("<failed>");
  }

  // The last field is the column's place in the primary key: b is 1 and a is 2, the reverse of
  // their order in the table. This must agree with the PRIMARY KEY (b, a) of the table that the
  // test creates.
  std::vector<GridColumn> columns() const {
    return {GridColumn{"a", "int4", ValueClass::Integer, false, false, 2},
            GridColumn{"b", "text", ValueClass::Text, false, false, 1},
            GridColumn{"note", "text", ValueClass::Text, true, false, std::nullopt},
            GridColumn{"data", "bytea", ValueClass::Other, true, false, std::nullopt}};
  }
};

TEST_F(RowRereadTest, ReadsTheCellOfTheKeyedRow) {
  sql("CREATE TABLE t (a int, b text, note text, data bytea, PRIMARY KEY (b, a));"
      "INSERT INTO t VALUES (1, 'x', 'first', '\\x00ff'), (2, 'x', NULL, NULL), (1, 'y', 'other', NULL)");

  // The key comes in key order: b, then a.
  EXPECT_EQ(cell({"x", "1"}, "note"), std::optional<std::string>("first"));
  EXPECT_EQ(cell({"y", "1"}, "note"), std::optional<std::string>("other"));
  // The row exists and its note is NULL, which is a success without a value. A row that is gone is
  // an error, as shown below.
  EXPECT_EQ(cell({"x", "2"}, "note"), std::optional<std::string>());
  EXPECT_EQ(cell({"x", "1"}, "data"), std::optional<std::string>("\\x00ff"));

  sql("DELETE FROM t WHERE a = 1 AND b = 'x'");
  auto gone = run(engine_->reread_row(table("t"), columns(), {"x", "1"}, "note"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(gone.error().message, "That row is no longer there");
  EXPECT_EQ(gone.error().hint, std::optional<std::string>("Reload the table."));

  // Row ('x', 2) still exists after the delete, so this error can come only from the column name.
  auto unknown = run(engine_->reread_row(table("t"), columns(), {"x", "2"}, "nope"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "That column does not exist");
  // One value is given for a key of two columns.
  auto short_key = run(engine_->reread_row(table("t"), columns(), {"x"}, "note"));
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().message, "The row key does not match the table's key");
}

}  // namespace
}  // namespace vesk::core
