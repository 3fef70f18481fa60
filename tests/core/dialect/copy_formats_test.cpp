/*
 * Checks the text that copied grid rows turn into as TSV, CSV, Markdown, JSON and INSERT
 * statements, and the SQL literals inside those statements. Most tests go through the copy helper,
 * which formats a fixed four-column table in one call; others build a CopiedRowsText and add rows
 * one at a time, and both ways must give the same text. Throughout, NULL, empty text, binary
 * markers and malformed numbers have to stay distinguishable in the output. The value class of a
 * column picks the literal form, unless SQLite's storage classes are passed along with the row.
 */
#include "core/dialect/copy_formats.h"

#include <gtest/gtest.h>

#include "core/dialect/cell_texts.h"
#include "core/dialect/staged_value_literal.h"
#include "dialect_fixtures.h"

namespace vesk::core {
namespace {

using test::col;
using Rows = std::vector<PageRow>;

const std::string bin(binary_cell_prefix);
const std::vector<GridColumn> columns = {col("id", "int4", ValueClass::Integer, 1), col("name", "text", ValueClass::Text),
                                         col("on", "bool", ValueClass::Bool), col("raw", "bytea", ValueClass::Other)};
const std::vector<std::size_t> all_columns = {0, 1, 2, 3};

// The settings read, in order: the text for NULL, the TSV delimiter, whether MySQL backslashes are
// doubled, and whether identity values override the sequence. The list holds indexes into columns
// and sets the output order.
std::string copy(CopyRowsFormat format, const Rows& rows, CopySettings settings = {},
                 std::vector<std::size_t> list = all_columns, EngineKind engine = EngineKind::Postgres) {
  return format_copied_rows(format, engine, {"public", "t"}, columns, list, rows, settings);
}

TEST(CopyFormats, DelimitedText) {
  const Rows rows = {{"1", "", std::nullopt, "a\tb"}, {"2", "NULL", "t", "\"q\" x"}, {"3", "a\"b", "x,y", "a;b"}};
  // With an empty NULL text, a real empty string must be quoted to stay apart from NULL. TSV
  // quotes a cell that holds the delimiter or begins with a quote, but leaves the inner quote of
  // a"b alone.
  EXPECT_EQ(copy(CopyRowsFormat::Tsv, rows, {"", U'\t'}),
            "id\tname\ton\traw\n1\t\"\"\t\t\"a\tb\"\n2\tNULL\tt\t\"\"\"q\"\" x\"\n3\ta\"b\tx,y\ta;b");
  // Now NULL is spelled out, so the roles swap: empty text stays bare and the real text NULL is
  // quoted. The tab no longer needs quotes, while a;b does.
  EXPECT_EQ(copy(CopyRowsFormat::Tsv, rows, {"NULL", U';'}),
            "id;name;on;raw\n1;;NULL;a\tb\n2;\"NULL\";t;\"\"\"q\"\" x\"\n3;a\"b;x,y;\"a;b\"");
  // CSV keeps the comma whatever delimiter is set, so a;b stays bare and x,y is quoted. Unlike TSV
  // it also quotes a cell with a quote in the middle.
  EXPECT_EQ(copy(CopyRowsFormat::Csv, rows, {"NULL", U';'}),
            "id,name,on,raw\n1,,NULL,a\tb\n2,\"NULL\",t,\"\"\"q\"\" x\"\n3,\"a\"\"b\",\"x,y\",a;b");
  // A paste reads a bare \N as NULL under every setting.
  for (const CopyRowsFormat format : {CopyRowsFormat::Tsv, CopyRowsFormat::Csv}) {
    EXPECT_EQ(copy(format, {{"1", "\\N"}}, {"", U','}, {0, 1}), "id,name\n1,\"\\N\"");
  }
  // A row shorter than the column list is filled up with NULLs: two cells for four columns leave
  // two empty fields at the end.
  EXPECT_EQ(copy(CopyRowsFormat::Csv, {{"1", ""}}, {"", U','}), "id,name,on,raw\n1,\"\",,");
  EXPECT_EQ(copy(CopyRowsFormat::Tsv, {}, {"", U','}), "id,name,on,raw");
  EXPECT_EQ(copy(CopyRowsFormat::Csv, {}, {"\\N", U','}, {1, 0}), "name,id");
}

TEST(CopyFormats, BinaryCellsPerFormat) {
  const Rows rows = {{"1", bin + "abc", std::nullopt, bin + "00ff"}};
  // Three digits make no whole bytes, so the name cell keeps its marker text as it is, while the
  // raw cell is written as 0x00ff.
  EXPECT_EQ(copy(CopyRowsFormat::Tsv, rows, {"", U'\t'}, {1, 3}), "name\traw\n" + bin + "abc\t0x00ff");
  EXPECT_EQ(copy(CopyRowsFormat::Csv, rows, {"", U','}, {3}), "raw\n0x00ff");
  EXPECT_EQ(copy(CopyRowsFormat::Markdown, rows, {}, {3}), "| raw |\n|---|\n| 0x00ff |");
  EXPECT_EQ(copy(CopyRowsFormat::Insert, rows, {}, {0, 3}, EngineKind::Postgres),
            "INSERT INTO \"public\".\"t\" (\"id\", \"raw\") VALUES (1, '\\x00ff'::bytea);");
  EXPECT_EQ(copy(CopyRowsFormat::Insert, rows, {}, {3}, EngineKind::MySql), "INSERT INTO `public`.`t` (`raw`) VALUES (X'00ff');");
  EXPECT_EQ(copy(CopyRowsFormat::Insert, rows, {}, {3}, EngineKind::Sqlite),
            "INSERT INTO \"public\".\"t\" (\"raw\") VALUES (X'00ff');");
  // Only a well-formed marker is binary: the rest is text, NUL included,
  // written in hex so that no raw NUL reaches the copied SQL.
  EXPECT_EQ(copy(CopyRowsFormat::Insert, rows, {}, {1}, EngineKind::Sqlite),
            "INSERT INTO \"public\".\"t\" (\"name\") VALUES (char(0) || 'vesk-binary:abc');");
  // A real text shaped like a marker travels marked and is copied as itself.
  const Rows marked = {{"1", std::string(marked_text_prefix) + bin + "41"}};
  EXPECT_EQ(copy(CopyRowsFormat::Insert, marked, {}, {1}, EngineKind::Sqlite),
            "INSERT INTO \"public\".\"t\" (\"name\") VALUES (char(0) || 'vesk-binary:41');");
  EXPECT_EQ(copy(CopyRowsFormat::Csv, marked, {}, {1}), "name\n" + bin + "41");
  EXPECT_EQ(copy(CopyRowsFormat::Json, marked, {}, {1}), "[\n  {\n    \"name\": \"\\u0000vesk-binary:41\"\n  }\n]");
}

TEST(CopyFormats, InsertStatements) {
  const Rows rows = {{" 42 ", "O'Brien", "yes", std::nullopt}, {"4x2", "back\\slash", "T"}};
  // Numbers are trimmed and written bare, but 4x2 is no number and is quoted. For booleans T
  // becomes true, while yes is kept as a string. The second row has no fourth cell and gets NULL.
  EXPECT_EQ(copy(CopyRowsFormat::Insert, rows),
            "INSERT INTO \"public\".\"t\" (\"id\", \"name\", \"on\", \"raw\") VALUES (42, 'O''Brien', 'yes', NULL);\n"
            "INSERT INTO \"public\".\"t\" (\"id\", \"name\", \"on\", \"raw\") VALUES ('4x2', 'back\\slash', true, NULL);");
  // MySQL reads backslash escapes in its default mode, so the copied text doubles them.
  EXPECT_EQ(copy(CopyRowsFormat::Insert, {{"1", "x\\' OR 1=1 -- "}}, {}, {0, 1}, EngineKind::MySql),
            "INSERT INTO `public`.`t` (`id`, `name`) VALUES (1, 'x\\\\'' OR 1=1 -- ');");
  // Under NO_BACKSLASH_ESCAPES a backslash is a plain character.
  EXPECT_EQ(copy(CopyRowsFormat::Insert, {{"1", "C:\\dir"}}, {"", U',', false}, {0, 1}, EngineKind::MySql),
            "INSERT INTO `public`.`t` (`id`, `name`) VALUES (1, 'C:\\dir');");
  EXPECT_EQ(copy(CopyRowsFormat::Insert, {}), "");

  // Generated columns are left out; kept identity columns are written over
  // the sequence.
  std::vector<GridColumn> generated = columns;
  generated[1].generated = true;
  const std::vector<std::size_t> two = {0, 1};
  const CopySettings overriding{"", U'\t', true, true};
  EXPECT_EQ(format_copied_rows(CopyRowsFormat::Insert, EngineKind::Postgres, {"public", "t"}, generated, two,
                               Rows{{"1", "x"}}, overriding),
            "INSERT INTO \"public\".\"t\" (\"id\") OVERRIDING SYSTEM VALUE VALUES (1);");
  generated[0].generated = true;
  // With no column left to write, MySQL takes empty lists on both sides and still inserts a row of
  // defaults. The overriding setting has no effect for this engine.
  EXPECT_EQ(format_copied_rows(CopyRowsFormat::Insert, EngineKind::MySql, {"public", "t"}, generated, two,
                               Rows{{"1", "x"}}, overriding),
            "INSERT INTO `public`.`t` () VALUES ();");
}

TEST(CopyFormats, Markdown) {
  const Rows rows = {{"1", "a|b\nc\r"}, {}};
  // A pipe is escaped and each line break becomes a space, since either would break the table row;
  // the CR gives the extra space before the bar. NULL is written as the word NULL whatever the
  // setting says.
  EXPECT_EQ(copy(CopyRowsFormat::Markdown, rows, {"\\N", U','}, {0, 1}),
            "| id | name |\n|---|---|\n| 1 | a\\|b c  |\n| NULL | NULL |");
  EXPECT_EQ(copy(CopyRowsFormat::Markdown, {}, {}, {0, 1}), "| id | name |\n|---|---|");
}

TEST(CopyFormats, Json) {
  const Rows rows = {{"1", "a\"b", "t", bin + "00ff"}, {"2"}};
  EXPECT_EQ(copy(CopyRowsFormat::Json, rows, {}, {0, 1, 2, 3}),
            "[\n  {\n    \"id\": 1,\n    \"name\": \"a\\\"b\",\n    \"on\": true,\n    \"raw\": {\n      \"$binary\": "
            "\"00ff\"\n    }\n  },\n  {\n    \"id\": 2,\n    \"name\": null,\n    \"on\": null,\n    \"raw\": null\n  }\n]");
  EXPECT_EQ(copy(CopyRowsFormat::Json, {}), "[]");
  // An empty column list still yields one object per row.
  EXPECT_EQ(copy(CopyRowsFormat::Json, {{"1"}}, {}, {}), "[\n  {}\n]");
}

// A row's text made before its place is known (rows read back out of
// order) lands as if the rows had been given in their final order.
TEST(CopyFormats, RowTextsMadeAheadAndAddedLater) {
  const Rows rows = {{"1", "a\"b\nc", "t", bin + "00ff"}, {"2", std::nullopt}, {"3", "x|y", "no", "z,w"}};
  for (const CopyRowsFormat format : {CopyRowsFormat::Tsv, CopyRowsFormat::Csv, CopyRowsFormat::Json,
                                      CopyRowsFormat::Insert, CopyRowsFormat::Markdown}) {
    CopiedRowsText text(format, EngineKind::Postgres, {"public", "t"}, columns, all_columns, {"NULL", U';'});
    std::vector<std::string> made;
    // Walks the rows backwards, so made[0] is the text of row 3 and made[2] that of row 1. Row 2
    // is added directly in between, which mixes both ways of adding in one output.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) made.push_back(text.row_text(*row));
    text.reserve(0, 0);
    text.add_row_text(made[2]);
    text.add_row(rows[1]);
    text.add_row_text(made[0]);
    EXPECT_EQ(std::move(text).finish(), copy(format, rows, {"NULL", U';'})) << static_cast<int>(format);
  }
}

// SQLite's storage classes decide over the column's type where they are
// known: a number in a column without a type stays a number, text stays
// text, and SQLite's "Inf" is written as a number that reads back as it.
TEST(CopyFormats, SqliteCellsByTheirStorageClass) {
  const std::vector<GridColumn> untyped = {col("u", "", ValueClass::Other), col("n", "INTEGER", ValueClass::Integer)};
  const Rows rows = {{"5", "7"}, {"1.5", "abc"}, {"5", std::nullopt}, {"Inf", "-Inf"}, {bin + "00ff", "1e300"}};
  // One letter per column, in list order: integer, real, text, null or blob. In row 3 the t keeps
  // 5 a string, where the i in row 1 makes the same 5 a number.
  const std::vector<std::string> classes = {"ii", "rt", "tn", "rr", "br"};
  const std::vector<std::size_t> list = {0, 1};
  CopiedRowsText insert(CopyRowsFormat::Insert, EngineKind::Sqlite, {"main", "t"}, untyped, list, {});
  CopiedRowsText json(CopyRowsFormat::Json, EngineKind::Sqlite, {"main", "t"}, untyped, list, {});
  const std::vector<std::string> inserts = {"(5, 7)", "(1.5, 'abc')", "('5', NULL)", "(9e999, -9e999)",
                                            "(X'00ff', 1e300)"};
  const std::vector<std::string> objects = {R"({"u":5,"n":7})", R"({"u":1.5,"n":"abc"})", R"({"u":"5","n":null})",
                                            R"({"u":"Inf","n":"-Inf"})", R"({"u":{"$binary":"00ff"},"n":1e300})"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(insert.row_text(rows[i], classes[i]), "INSERT INTO \"main\".\"t\" (\"u\", \"n\") VALUES " + inserts[i] + ";");
    std::string flat;
    // Drops the layout whitespace so that the objects compare as one line; no test value contains
    // a space or a line break.
    for (char c : json.row_text(rows[i], classes[i])) {
      if (c != ' ' && c != '\n') flat += c;
    }
    EXPECT_EQ(flat, objects[i]);
  }
  // Without storage classes the column's type decides, as before.
  EXPECT_EQ(insert.row_text(rows[0]), "INSERT INTO \"main\".\"t\" (\"u\", \"n\") VALUES ('5', 7);");
}

TEST(SqlValueLiteral, NulTextAndSignedZeroPerEngine) {
  struct Case {
    EngineKind engine;
    ValueClass value_class;
    std::string value;
    std::string literal;
  };
  // Four bytes with a NUL in the middle, hence the explicit length. They are 61 00 27 62 in hex,
  // the digits the MySQL literal shows.
  const std::string nul("a\0'b", 4);
  const Case cases[] = {
      {EngineKind::Sqlite, ValueClass::Text, nul, "'a' || char(0) || '''b'"},
      {EngineKind::MySql, ValueClass::Text, nul, "CONVERT(X'61002762' USING utf8mb4)"},
      {EngineKind::Postgres, ValueClass::Text, nul, "E'a\\000''b'"},
      {EngineKind::Postgres, ValueClass::Numeric, "-0", "'-0'"},
      {EngineKind::Postgres, ValueClass::Numeric, "-0.0e3", "'-0.0e3'"},
      {EngineKind::MySql, ValueClass::Numeric, "-0", "'-0'"},
      {EngineKind::Postgres, ValueClass::Numeric, "-0.5", "-0.5"},
      {EngineKind::Postgres, ValueClass::Numeric, "NaN", "'NaN'"},
      {EngineKind::Postgres, ValueClass::Numeric, "-Infinity", "'-Infinity'"},
      {EngineKind::Postgres, ValueClass::Numeric, "1.7976931348623157e+308", "1.7976931348623157e+308"},
      {EngineKind::Postgres, ValueClass::Integer, "-9223372036854775808", "-9223372036854775808"},
      {EngineKind::Postgres, ValueClass::Text, "-0", "'-0'"},
  };
  // A negative zero is quoted because a bare -0 is a minus applied to 0 and loses its sign, while
  // -0.5 can stay bare. NaN and Infinity are quoted too, as SQL would read the bare words as
  // names.
  for (const Case& c : cases) {
    EXPECT_EQ(sql_value_literal(c.engine, c.value_class, c.value, c.engine == EngineKind::MySql), c.literal) << c.value;
  }
}

TEST(StagedValueLiteral, PerValueClass) {
  struct Case {
    ValueClass value_class;
    std::optional<std::string> value;
    std::string literal;
  };
  const Case cases[] = {
      {ValueClass::Integer, std::nullopt, "NULL"},
      {ValueClass::Integer, " 42 ", "42"},
      {ValueClass::Integer, "4x2", "'4x2'"},
      {ValueClass::Numeric, "1e3", "1e3"},
      {ValueClass::Numeric, "inf", "'inf'"},
      {ValueClass::Bool, "t", "true"},
      {ValueClass::Bool, " FALSE ", "false"},
      {ValueClass::Bool, "yes", "'yes'"},
      {ValueClass::Text, "O'Brien", "'O''Brien'"},
      {ValueClass::Text, " a ", "' a '"},
  };
  // No engine is passed here. Numbers and booleans are trimmed before they are matched, text keeps
  // its outer spaces, and whatever does not match its class is quoted as written.
  for (const Case& c : cases) EXPECT_EQ(staged_value_literal(c.value_class, c.value), c.literal);
}

}  // namespace
}  // namespace vesk::core
