/*
 * Checks the statements that build_row_edit_sql writes for a save of updates, inserts and
 * deletions, and the query for one cell from build_row_key_filter. Most tests pass the keyed
 * columns through the local build helper and compare SQL, values and numbering exactly. Statements
 * come out as deletions, then updates, then inserts, whatever the order of the arguments, and
 * changes are numbered in that order. An update or deletion also compares the values loaded
 * earlier, so it matches a row only while those are unchanged.
 */
#include "core/dialect/row_edits.h"

#include <gtest/gtest.h>

#include "core/dialect/cell_texts.h"
#include "dialect_fixtures.h"

namespace vesk::core {
namespace {

using test::col;
using test::edit;
using test::PG;
using test::MY;
using test::LITE;
using Params = std::vector<std::optional<std::string>>;

const TableRef table{"public", "t"};
// A cell text with this prefix stands for binary data, which can be neither a key nor an edited
// value.
const std::string bin(binary_cell_prefix);

// One required key column, a text column, a yes/no column and a generated one. The type names are
// the same for all dialects, so differences in the SQL come from the dialect alone.
std::vector<GridColumn> keyed() {
  return {col("id", "int4", ValueClass::Integer, 1, false), col("name", "text", ValueClass::Text),
          col("on", "bit", ValueClass::Bool), col("total", "int4", ValueClass::Integer, std::nullopt, true, true)};
}


// The casts come last here so most calls can leave them out; build_row_edit_sql takes them before
// the changes.
Result<std::vector<RowStatement>> build(SqlDialect dialect, std::span<const GridColumn> columns,
                                        std::vector<RowUpdate> updates, std::vector<RowInsert> inserts,
                                        std::vector<RowDelete> deletes, const CastTypes& casts = {}) {
  // Only MySQL gets the schema shop. SQLite shares the public table with PostgreSQL, which is why
  // its expected SQL names public.
  return build_row_edit_sql(dialect, dialect == MY ? TableRef{"shop", "t"} : table, columns, casts, updates, inserts, deletes);
}

// Even an insert is refused, although it would not need a key to find a row.
TEST(BuildRowEditSql, TableWithoutKeyIsReadOnly) {
  const std::vector<GridColumn> columns = {col("a", "text", ValueClass::Text)};
  auto built = build(PG, columns, {}, {RowInsert{{edit("a", "x")}}}, {});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "This table has no primary key, so it is read only");
  EXPECT_EQ(built.error().hint,
            "Rows can only be changed in tables that have a primary key or a unique key on required columns.");
}

TEST(BuildRowEditSql, UpdateBindsValuesThenKeyThenLoadedValues) {
  const auto columns = keyed();
  // The three loaded values cover three cases. The old name is compared, the NULL becomes IS NULL
  // without a parameter, and the cell with the cut prefix adds no condition, so total does not
  // appear in the WHERE.
  RowUpdate update{{"7"}, {edit("name", "x")}, {edit("name", "old"), edit("on", std::nullopt), edit("total", std::string(cut_cell_prefix) + "9:ab")}};
  auto pg = build(PG, columns, {update}, {}, {});
  ASSERT_TRUE(pg) << pg.error().message;
  ASSERT_EQ(pg->size(), 1u);
  const RowStatement& s = pg->front();
  // The C collation compares bytes. Under the column's own collation two different texts could
  // count as equal, and a change made by someone else would go unseen.
  EXPECT_EQ(s.sql,
            "UPDATE \"public\".\"t\" SET \"name\" = $1::\"text\" WHERE \"id\" = $2::\"int4\" AND (\"name\"::text) COLLATE "
            "\"C\" = $3::text COLLATE \"C\" AND (\"on\"::text) IS NULL");
  // Values are bound in the order their placeholders are written: SET, key, loaded values.
  EXPECT_EQ(s.params, (Params{"x", "7", "old"}));
  EXPECT_EQ(s.effect, RowEffect::update());
  // The label is the key text of the row.
  EXPECT_EQ(s.label, "7");
  // Change numbers start at 1, not 0.
  EXPECT_EQ(s.change, 1u);
  EXPECT_EQ(s.total, 1u);

  // A cast type replaces the quoted type name and is written as given, so it must bring its own
  // quotes.
  auto with_casts = build(PG, columns, {update}, {}, {}, CastTypes{{"name", "\"pg_catalog\".\"text\""}});
  ASSERT_TRUE(with_casts);
  EXPECT_NE(with_casts->front().sql.find("SET \"name\" = $1::\"pg_catalog\".\"text\" WHERE"), std::string::npos);

  // The same update goes on to MySQL and SQLite with a yes/no value. Its key stays 7.
  update.values = {edit("on", "yes")};
  update.original = {edit("name", "old")};
  auto my = build(MY, columns, {update}, {}, {});
  ASSERT_TRUE(my);
  // Casting both sides to BINARY compares bytes whatever the collation. A name that itself starts
  // with a zero byte gets the vesk-text mark, which keeps it apart from marks that start with the
  // same byte.
  EXPECT_EQ(my->front().sql,
            "UPDATE `shop`.`t` SET `on` = CAST(? AS UNSIGNED) WHERE `id` = ? AND "
            "CAST(CASE WHEN LEFT(CAST(CAST(`name` AS CHAR) AS BINARY), 1) = X'00' THEN CONCAT(CHAR(0), 'vesk-text:', "
            "CAST(`name` AS CHAR)) ELSE CAST(`name` AS CHAR) END AS BINARY) = CAST(? AS BINARY)");
  // The yes is turned into 1 before it is bound, since the cast to UNSIGNED needs digits.
  EXPECT_EQ(my->front().params, (Params{"1", "7", "old"}));

  auto lite = build(LITE, columns, {update}, {}, {});
  ASSERT_TRUE(lite);
  // SQLite stores a type with each value rather than with the column, so typeof picks the form: a
  // blob becomes marked hex, a number stays as it is, and other values become text, marked when
  // they start with a zero byte.
  EXPECT_EQ(lite->front().sql,
            "UPDATE \"public\".\"t\" SET \"on\" = ? WHERE \"id\" = ? AND CAST((CASE WHEN typeof(\"name\") = 'blob' THEN "
            "char(0) || 'vesk-binary:' || hex(\"name\") WHEN typeof(\"name\") IN ('integer', 'real') THEN \"name\" "
            "WHEN substr(CAST(\"name\" AS BLOB), 1, length(CAST(char(0) AS BLOB))) = CAST(char(0) AS BLOB) THEN char(0) || 'vesk-text:' || CAST(\"name\" AS TEXT) ELSE "
            "CAST(\"name\" AS TEXT) END) AS TEXT) COLLATE BINARY = ? COLLATE BINARY");
}

// Texts made once for a column serve every later row: each row of a save
// of mixed shapes gets the statement it gets alone.
// Rows bound alike share one text: each row, whatever came before it, is
// bound and written as alone.
TEST(BuildRowEditSql, EachRowOfAManyRowSaveIsWrittenAsItWouldBeAlone) {
  auto columns = keyed();
  // The type name is empty, as SQLite allows for a column declared without one.
  columns.push_back(col("free", "", ValueClass::Other));
  columns.push_back(col("ratio", "float", ValueClass::Numeric));
  // The rows differ in which columns they set, in the order of the loaded values and in their
  // kind: whole number, decimal, Inf, cut or NULL. A text reused for a row that it does not fit
  // then shows up as a difference from the row built alone.
  const std::vector<RowUpdate> shapes = {
      {{"1"}, {edit("name", "a")}, {edit("name", "old"), edit("total", "4")}},
      {{"2"}, {edit("name", std::nullopt)}, {edit("name", std::nullopt), edit("total", "4.5")}},
      {{"3"}, {edit("on", "1")}, {edit("total", std::string(cut_cell_prefix) + "9:ab"), edit("name", "x")}},
      {{"4"}, {edit("name", "b"), edit("on", "0")}, {edit("total", "Inf"), edit("name", "old")}},
      {{"5"}, {edit("name", "c")}, {edit("name", "1e3")}},
      {{"6"}, {edit("name", "d")}, {edit("ratio", "0.1"), edit("free", "1.5")}},
      // SQLite binds a value and a NULL into a column without a type
      // differently.
      {{"7"}, {edit("free", "007")}, {edit("free", "x")}},
      {{"8"}, {edit("free", std::nullopt)}, {edit("free", "x")}},
  };
  for (const SqlDialect dialect : {PG, MY, LITE}) {
    SCOPED_TRACE(static_cast<int>(dialect));
    // Each shape again with other values, in another order.
    std::vector<RowUpdate> updates(shapes.begin(), shapes.end() - (dialect == LITE ? 0 : 2));
    // The index is set once from the size before the loop, so the rows added inside it are not
    // visited. With six shapes it runs from 5 down to 0.
    for (std::size_t i = updates.size(); i-- > 0;) {
      // A copy, not a reference: push_back may move the vector's elements.
      RowUpdate again = updates[i];
      // Keys from 10 up do not collide with the shapes' own keys, 1 to 8.
      again.key = {std::to_string(10 + i)};
      for (CellEdit& value : again.values) {
        // A NULL stays NULL, because giving it a text would change the shape of the row.
        if (!value.value) continue;
        const std::string& was = *value.value;
        // 0 and 1 swap places, as the yes/no column would not take 02 or 12. Other texts grow by a
        // character: a becomes a2. The new string is complete before it replaces the one that was
        // refers to.
        value.value = was == "0" ? "1" : was == "1" ? "0" : was + "2";
      }
      for (CellEdit& loaded : again.original) {
        // 4 becomes 49 and 4.5 becomes 4.59, so they keep their kind, while Inf becomes Inf9 and
        // is no longer a number. Cut cells stay as they are.
        if (loaded.value && !loaded.value->starts_with(cut_cell_prefix)) loaded.value = *loaded.value + "9";
      }
      updates.push_back(std::move(again));
    }
    auto together = build(dialect, columns, updates, {}, {});
    ASSERT_TRUE(together) << together.error().message;
    // Updates are not merged: each row keeps a statement of its own, so index i means the same row
    // in both lists.
    ASSERT_EQ(together->size(), updates.size());
    for (std::size_t i = 0; i < updates.size(); ++i) {
      // The number and total of the change are not compared below, as they depend on how many rows
      // are saved together.
      auto alone = build(dialect, columns, {updates[i]}, {}, {});
      ASSERT_TRUE(alone) << alone.error().message;
      ASSERT_EQ(alone->size(), 1u);
      EXPECT_EQ((*together)[i].sql, alone->front().sql) << i;
      EXPECT_EQ((*together)[i].params, alone->front().params) << i;
      EXPECT_EQ((*together)[i].label, alone->front().label) << i;
    }
  }
}

TEST(BuildRowEditSql, InsertsAndDefaultRows) {
  const auto columns = keyed();
  // The edits name the columns in another order than the table does, and the SQL follows the
  // edits. The spaces around 5 are trimmed before binding. The second row sets nothing.
  const std::vector<RowInsert> inserts = {RowInsert{{edit("name", "a"), edit("id", " 5 ")}}, RowInsert{}};
  auto pg = build(PG, columns, {}, inserts, {});
  ASSERT_TRUE(pg);
  EXPECT_EQ((*pg)[0].sql, "INSERT INTO \"public\".\"t\" (\"name\", \"id\") VALUES ($1::\"text\", $2::\"int4\")");
  EXPECT_EQ((*pg)[0].params, (Params{"a", "5"}));
  EXPECT_EQ((*pg)[0].effect, RowEffect::insert());
  // A new row has no stored key to show, so its label is empty even when an id was typed in.
  EXPECT_EQ((*pg)[0].label, "");
  // A row without values still needs a valid statement, as an empty column list is not accepted by
  // PostgreSQL.
  EXPECT_EQ((*pg)[1].sql, "INSERT INTO \"public\".\"t\" DEFAULT VALUES");
  EXPECT_EQ((*pg)[1].change, 2u);
  auto my = build(MY, columns, {}, {RowInsert{}}, {});
  ASSERT_TRUE(my);
  // MySQL has no DEFAULT VALUES form and uses empty lists instead.
  EXPECT_EQ(my->front().sql, "INSERT INTO `shop`.`t` () VALUES ()");
  auto lite = build(LITE, columns, {}, {RowInsert{}}, {});
  ASSERT_TRUE(lite);
  EXPECT_EQ(lite->front().sql, "INSERT INTO \"public\".\"t\" DEFAULT VALUES");
}

TEST(BuildRowEditSql, DeletionsComeInBatchesOfAtMost500) {
  const auto columns = keyed();
  std::vector<RowDelete> deletes;
  // The keys are 0 to 1199, so the first key of a batch is one less than its change number.
  for (int i = 0; i < 1200; ++i) deletes.push_back(RowDelete{{std::to_string(i)}, {}});
  auto built = build(PG, columns, {}, {}, deletes);
  ASSERT_TRUE(built);
  ASSERT_EQ(built->size(), 3u);
  // 1200 rows split into 500, 500 and the remaining 200.
  const std::uint64_t rows[] = {500, 500, 200};
  const std::uint64_t first[] = {1, 501, 1001};
  for (std::size_t b = 0; b < 3; ++b) {
    const RowStatement& s = (*built)[b];
    EXPECT_EQ(s.effect, RowEffect::remove(rows[b]));
    EXPECT_EQ(s.label, std::to_string(rows[b]) + " selected rows");
    // A batch carries the number of its first row: 1, then 501, then 1001. The total counts rows,
    // not batches.
    EXPECT_EQ(s.change, first[b]);
    EXPECT_EQ(s.total, 1200u);
    EXPECT_EQ(s.params.size(), rows[b]);
    EXPECT_EQ(s.params.front(), std::to_string(first[b] - 1));
    // Placeholders start again at $1 in each batch, because each one is a statement with its own
    // values.
    EXPECT_TRUE(s.sql.starts_with("DELETE FROM \"public\".\"t\" WHERE (\"id\" = $1::\"int4\") OR (\"id\" = $2::\"int4\")"));
    EXPECT_TRUE(s.sql.ends_with(" OR (\"id\" = $" + std::to_string(rows[b]) + "::\"int4\")"));
  }
  // Rows with and without loaded values can share a statement. Each has its own brackets, so the
  // name test of row 1 does not affect row 2, and the values follow row by row.
  auto my = build(MY, columns, {}, {}, {RowDelete{{"1"}, {edit("name", "a")}}, RowDelete{{"2"}, {}}});
  ASSERT_TRUE(my);
  EXPECT_EQ(my->front().sql,
            "DELETE FROM `shop`.`t` WHERE (`id` = ? AND "
            "CAST(CASE WHEN LEFT(CAST(CAST(`name` AS CHAR) AS BINARY), 1) = X'00' THEN CONCAT(CHAR(0), 'vesk-text:', "
            "CAST(`name` AS CHAR)) ELSE CAST(`name` AS CHAR) END AS BINARY) = CAST(? AS BINARY)) OR "
            "(`id` = ?)");
  EXPECT_EQ(my->front().params, (Params{"1", "a", "2"}));
}

TEST(BuildRowEditSql, DeleteBatchesStayUnderTheParameterLimit) {
  // One key column and 99 loaded values: 100 parameters a row.
  std::vector<GridColumn> columns = {col("id", "INTEGER", ValueClass::Integer, 1)};
  for (int c = 0; c < 99; ++c) columns.push_back(col("c" + std::to_string(c), "TEXT", ValueClass::Text));
  // Makes rows with a key and the given number of loaded values, so each row takes one parameter
  // more than that number.
  const auto deletes = [&](std::size_t loaded_per_row, int count) {
    std::vector<RowDelete> out;
    for (int i = 0; i < count; ++i) {
      RowDelete row{{std::to_string(i)}, {}};
      for (std::size_t c = 0; c < loaded_per_row; ++c) row.original.push_back(edit("c" + std::to_string(c), "v"));
      out.push_back(std::move(row));
    }
    return out;
  };
  auto wide = build(LITE, columns, {}, {}, deletes(99, 700));
  ASSERT_TRUE(wide);
  ASSERT_EQ(wide->size(), 3u);
  // 327 rows of 100 make 32,700 parameters. One more row would make 32,800, above SQLite's default
  // limit of 32,766. Of 700 rows, 46 are left for the third batch.
  EXPECT_EQ((*wide)[0].effect, RowEffect::remove(327));
  EXPECT_EQ((*wide)[0].params.size(), 32700u);
  EXPECT_EQ((*wide)[1].effect, RowEffect::remove(327));
  EXPECT_EQ((*wide)[2].effect, RowEffect::remove(46));
  // Two batches of 327 cover changes 1 to 654.
  EXPECT_EQ((*wide)[2].change, 655u);
  auto narrow = build(LITE, columns, {}, {}, deletes(39, 600));
  ASSERT_TRUE(narrow);
  ASSERT_EQ(narrow->size(), 2u);
  // At 40 parameters a row, 500 rows need only 20,000, so the row limit ends the batch first.
  EXPECT_EQ((*narrow)[0].effect, RowEffect::remove(500));
  // PostgreSQL allows 65,535 parameters, so 500 rows of 100 fit.
  auto pg = build(PG, columns, {}, {}, deletes(99, 500));
  ASSERT_TRUE(pg);
  EXPECT_EQ(pg->size(), 1u);
}

// One refused change fails the whole save: build returns an error and no statements.
TEST(BuildRowEditSql, Refusals) {
  const auto columns = keyed();
  struct Case {
    const char* what;
    std::vector<RowUpdate> updates;
    std::vector<RowInsert> inserts;
    std::vector<RowDelete> deletes;
    std::string message;
    std::optional<std::string> hint;
    std::optional<std::string> detail;
  };
  std::vector<RowDelete> twice;
  // Key 3 returns after 300 other rows, so comparing only neighbouring rows would miss the repeat.
  for (int i = 0; i < 300; ++i) twice.push_back(RowDelete{{std::to_string(i)}, {}});
  twice.push_back(RowDelete{{"3"}, {}});
  // The updates and inserts here are saves of a single change, so their details hold no change
  // number. For a cell that cannot be taken as input, the hint names the column for the user and
  // the detail holds the bare name.
  const Case cases[] = {
      {"deleted twice", {}, {}, twice, "This row is selected for deletion twice", std::nullopt, std::nullopt},
      {"delete key count", {}, {}, {RowDelete{{"1", "2"}, {}}}, "The row key does not match the table's primary key",
       std::nullopt, std::nullopt},
      {"binary key", {}, {}, {RowDelete{{bin + "00"}, {}}}, "This row has a binary primary key, so it is read only",
       std::nullopt, std::nullopt},
      {"loaded column missing", {}, {}, {RowDelete{{"1"}, {edit("gone", "a")}}}, "That column does not exist",
       std::nullopt, "gone"},
      {"loaded twice", {}, {}, {RowDelete{{"1"}, {edit("name", "a"), edit("name", "a")}}},
       "An original column value is provided twice", std::nullopt, std::nullopt},
      {"nothing to change", {RowUpdate{{"1"}, {}, {}}}, {}, {}, "There is nothing to change in this row", std::nullopt,
       std::nullopt},
      {"update key count", {RowUpdate{{}, {edit("name", "a")}, {}}}, {}, {},
       "The row key does not match the table's primary key", std::nullopt, "expected 1 values, got 0"},
      {"update of a key column", {RowUpdate{{"1"}, {edit("id", "2")}, {}}}, {}, {}, "The primary key cannot be changed",
       std::nullopt, "id"},
      {"update of a generated column", {RowUpdate{{"1"}, {edit("total", "2")}, {}}}, {}, {},
       "This generated column cannot be edited", "Leave generated values to the database.", "total"},
      {"insert of a binary cell", {}, {RowInsert{{edit("name", bin + "00")}}}, {}, "Binary data cannot be edited here",
       "Column name", "name"},
      {"insert needs a key value", {}, {RowInsert{{edit("id", std::nullopt)}}}, {}, "This field needs a value",
       "Column id", "id"},
  };
  for (const Case& c : cases) {
    auto built = build(PG, columns, c.updates, c.inserts, c.deletes);
    ASSERT_FALSE(built) << c.what;
    EXPECT_EQ(built.error().kind, ErrorKind::Other) << c.what;
    EXPECT_EQ(built.error().message, c.message) << c.what;
    // An empty expectation also counts: the error must then have no hint.
    EXPECT_EQ(built.error().hint, c.hint) << c.what;
    EXPECT_EQ(built.error().detail, c.detail) << c.what;
  }
}

// Key values are the database's own texts of the rows: bound as read, never
// checked as input; a marked value binds as the text itself.
TEST(BuildRowEditSql, KeyValuesAreBoundAsRead) {
  // NaN and -Infinity are values a float key can hold, so such rows must remain editable and
  // deletable.
  const std::vector<GridColumn> floats = {col("id", "float4", ValueClass::Numeric, 1, false),
                                          col("name", "text", ValueClass::Text)};
  auto pg = build(PG, floats, {RowUpdate{{"NaN"}, {edit("name", "a")}, {}}}, {}, {RowDelete{{"-Infinity"}, {}}});
  ASSERT_TRUE(pg) << pg.error().message;
  ASSERT_EQ(pg->size(), 2u);
  // The deletion comes first although it was passed last.
  EXPECT_EQ((*pg)[0].params, (Params{"-Infinity"}));
  EXPECT_EQ((*pg)[1].params, (Params{"a", "NaN"}));
  // The key is cast to the column's own type. It is $2 because the new name takes $1.
  EXPECT_NE((*pg)[1].sql.find("\"id\" = $2::\"float4\""), std::string::npos) << (*pg)[1].sql;

  // Built from a count and a character, since a literal starting with a zero byte would be read as
  // an empty string.
  const std::string text = std::string(1, '\0') + "k";
  const std::vector<GridColumn> flags = {col("id", "tinyint", ValueClass::Bool, 1, false),
                                         col("name", "text", ValueClass::Text)};
  auto my = build(MY, flags, {RowUpdate{{"2"}, {edit("name", std::string(marked_text_prefix) + text)}, {}}}, {}, {});
  ASSERT_TRUE(my) << my.error().message;
  // The mark is removed before binding, leaving the zero byte and k. The key 2 of a yes/no column
  // stays 2 and is not turned into 0 or 1.
  EXPECT_EQ(my->front().params, (Params{text, "2"}));
}

TEST(BuildRowEditSql, ChangeNumbersInErrorsOfSeveralChanges) {
  const auto columns = keyed();
  // Numbering follows the order of the statements, so the deletion is change 1, the update 2 and
  // the insert, with x in an integer column, 3.
  auto third = build(PG, columns, {RowUpdate{{"1"}, {edit("name", "a")}, {}}}, {RowInsert{{edit("id", "x")}}},
                     {RowDelete{{"2"}, {}}});
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().detail, "Change 3 of 3: id");
  auto second = build(PG, columns, {RowUpdate{{"1"}, {}, {}}}, {RowInsert{}}, {});
  ASSERT_FALSE(second);
  // This error has no detail of its own, so the position stands alone with no colon.
  EXPECT_EQ(second.error().detail, "Change 1 of 2");
  auto key_count = build(PG, columns, {RowUpdate{{}, {edit("name", "a")}, {}}}, {}, {RowDelete{{"2"}, {}}});
  ASSERT_FALSE(key_count);
  // A detail the error already had is kept after the position.
  EXPECT_EQ(key_count.error().detail, "Change 2 of 2: expected 1 values, got 0");
  auto deletion = build(PG, columns, {RowUpdate{{"1"}, {edit("name", "a")}, {}}}, {}, {RowDelete{{bin + "00"}, {}}});
  ASSERT_FALSE(deletion);
  // A refused deletion gets no position, even in a save of two changes.
  EXPECT_EQ(deletion.error().detail, std::nullopt);
}

TEST(BuildRowEditSql, StatementOrderAndNumbering) {
  const auto columns = keyed();
  // Five changes give four statements, because the two deletions share one.
  auto built = build(PG, columns, {RowUpdate{{"1"}, {edit("name", "a")}, {}}, RowUpdate{{"2"}, {edit("name", "b")}, {}}},
                     {RowInsert{}}, {RowDelete{{"3"}, {}}, RowDelete{{"4"}, {}}});
  ASSERT_TRUE(built);
  ASSERT_EQ(built->size(), 4u);
  EXPECT_EQ((*built)[0].effect, RowEffect::remove(2));
  EXPECT_EQ((*built)[0].change, 1u);
  // The first statement covers changes 1 and 2, so the first update is number 3. Counting
  // statements instead would make it 2.
  EXPECT_EQ((*built)[1].change, 3u);
  EXPECT_EQ((*built)[2].change, 4u);
  EXPECT_EQ((*built)[3].change, 5u);
  for (const RowStatement& s : *built) EXPECT_EQ(s.total, 5u);
}

TEST(BuildRowKeyFilter, ReadsOneCellByKey) {
  // The key position differs from the column order: a is first in the key but second in the list.
  // Key values are given in key order, so x belongs to a and 5 to b.
  const std::vector<GridColumn> columns = {col("b", "int4", ValueClass::Integer, 2), col("a", "text", ValueClass::Text, 1),
                                           col("v", "blob", ValueClass::Other)};
  auto pg = build_row_key_filter(PG, table, columns, std::vector<std::string>{"x", "5"}, "a");
  ASSERT_TRUE(pg);
  // The text key is compared without a cast, the integer key with one.
  EXPECT_EQ(pg->sql,
            "SELECT \"a\"::text FROM \"public\".\"t\" WHERE \"a\" = $1 AND \"b\" = $2::\"int4\" LIMIT 1");
  EXPECT_EQ(pg->params, (std::vector<std::string>{"x", "5"}));
  auto my = build_row_key_filter(MY, {"shop", "t"}, columns, std::vector<std::string>{"x", "5"}, "v");
  ASSERT_TRUE(my);
  // Binary data is returned as marked hex text. NULL is handled first so that it stays NULL.
  EXPECT_EQ(my->sql,
            "SELECT CASE WHEN `v` IS NULL THEN NULL ELSE CONCAT(CHAR(0), 'vesk-binary:', HEX(`v`)) END FROM `shop`.`t` "
            "WHERE `a` = ? AND `b` = ? LIMIT 1");
  // One value for a key of two columns is refused; with half the key the query could read another
  // row.
  auto wrong = build_row_key_filter(PG, table, columns, std::vector<std::string>{"x"}, "a");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "The row key does not match the table's key");
  auto missing = build_row_key_filter(PG, table, columns, std::vector<std::string>{"x", "5"}, "zz");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "That column does not exist");
  const std::vector<GridColumn> keyless = {col("a", "text", ValueClass::Text)};
  // No values match no key columns in number, yet this is refused too, as there would be no
  // condition left to pick a row.
  auto none = build_row_key_filter(PG, table, keyless, std::vector<std::string>{}, "a");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "The row key does not match the table's key");
}

}  // namespace
}  // namespace vesk::core
