/*
 * Renders small tables as delimited text, Markdown, JSON and INSERT statements and compares the
 * whole output. Each case is turned into a ResultTextInput that points at the case's columns and
 * rows, so these must outlive the call to render_result_text. The options are also set for forms
 * that take no notice of them, to show that they change nothing there. The quoting of a single
 * field is tested on its own at the end.
 */
#include "engine/results/result_text.h"

#include <gtest/gtest.h>

#include "core/dialect/cell_texts.h"

namespace vesk::engine {
namespace {

// The digits mix upper and lower case on purpose: every form has to give them back as they are
// held.
const std::string binary = std::string(core::binary_cell_prefix) + "0aFF";

struct Case {
  std::string_view name;
  ResultTextForm form;
  std::string_view delimiter;
  TextOptions options;
  std::vector<std::string> columns;
  std::vector<core::Row> rows;
  std::string expected;
};

TEST(RenderResultTextTest, DelimitedForms) {
  // With no null text, a null is an empty field and an empty text is "", so the two can be told
  // apart; with "NULL" as null text, the empty one stays bare. The formula guard puts ' before a
  // cell that starts with =, - or @, so "a=b" is untouched. TSV ignores the guard and the given
  // comma, and escapes the null text too. Markdown turns \r\n into two spaces. One literal is
  // split after the byte order mark, because \xBF would otherwise take in the f as another hex
  // digit.
  const Case cases[] = {
      {"null and empty apart", ResultTextForm::Csv, ",", {}, {"a", "b"}, {{std::nullopt, ""}}, "a,b\n,\"\"\n"},
      {"null text", ResultTextForm::Csv, ",", {.null_text = "NULL"}, {"a", "b"}, {{std::nullopt, ""}}, "a,b\nNULL,\n"},
      {"comma wraps", ResultTextForm::Csv, ",", {}, {"x"}, {{"1,5"}, {"1;5"}}, "x\n\"1,5\"\n1;5\n"},
      {"semicolon", ResultTextForm::Csv, ";", {}, {"x"}, {{"1,5"}, {"1;5"}, {std::nullopt}, {""}},
       "x\n1,5\n\"1;5\"\n\n\"\"\n"},
      {"header with a line break", ResultTextForm::Csv, ",", {}, {"two\nlines", "q\"t"}, {}, "\"two\nlines\",\"q\"\"t\"\n"},
      {"bom and formula guard", ResultTextForm::Csv, ",", {.neutralize_formulas = true, .bom = true}, {"f"},
       {{"=1+1"}, {"-2"}, {"a=b"}}, "\xEF\xBB\xBF" "f\n'=1+1\n'-2\na=b\n"},
      {"guard on other delimiter", ResultTextForm::Csv, "\t", {.neutralize_formulas = true}, {"f", "g"},
       {{"@x", "y"}}, "f\tg\n'@x\ty\n"},
      {"binary display form", ResultTextForm::Csv, ",", {}, {"b"}, {{binary}}, "b\n0x0aFF\n"},
      {"binary on other delimiter", ResultTextForm::Csv, ";", {}, {"b"}, {{binary}}, "b\n0x0aFF\n"},
      {"odd digits are text", ResultTextForm::Csv, ";", {}, {"b"},
       {{std::string(core::binary_cell_prefix) + "abc"}}, "b\n" + std::string(core::binary_cell_prefix) + "abc\n"},
      {"tsv escapes, no guard", ResultTextForm::Tsv, ",", {.null_text = "\\N", .neutralize_formulas = true},
       {"a\tb", "c"}, {{"x\ty\nz\\", std::nullopt}, {"=1", binary}}, "a\\tb\tc\nx\\ty\\nz\\\\\t\\\\N\n=1\t0x0aFF\n"},
      {"markdown", ResultTextForm::Markdown, ",", {.null_text = "NULL"}, {"a|b", "c"},
       {{"x\r\ny", std::nullopt}, {"\\", binary}}, "| a\\|b | c |\n| --- | --- |\n| x  y | NULL |\n| \\\\ | 0x0aFF |\n"},
      {"markdown without columns", ResultTextForm::Markdown, ",", {}, {}, {}, "|  |\n|\n"},
  };
  for (const Case& c : cases) {
    ResultTextInput in{.form = c.form, .delimiter = c.delimiter, .columns = &c.columns, .rows = &c.rows,
                       .options = c.options};
    EXPECT_EQ(render_result_text(in), c.expected) << c.name;
  }
}

TEST(RenderResultTextTest, JsonArrayOfObjects) {
  // Keys must be unique: the second "id" cannot become "id_2", which is taken, so it becomes
  // "id_3". The fourth cell has no column and is dropped, while a short row leaves out the keys it
  // has no cells for. A null is JSON null whatever the null text says, and neither the byte order
  // mark nor the formula guard applies.
  const Case cases[] = {
      {"zero rows", ResultTextForm::Json, ",", {}, {"a"}, {}, "[]"},
      {"duplicate keys, long row cut", ResultTextForm::Json, ",", {.null_text = "NULL", .bom = true},
       {"id", "id_2", "id"}, {{"1", std::nullopt, "\"q\"\t\x01", "extra"}},
       "[\n  {\n    \"id\": \"1\",\n    \"id_2\": null,\n    \"id_3\": \"\\\"q\\\"\\t\\u0001\"\n  }\n]"},
      {"short row and binary", ResultTextForm::Json, ",", {}, {"a", "b"}, {{binary}, {}},
       "[\n  {\n    \"a\": {\n      \"$binary\": \"0aFF\"\n    }\n  },\n  {}\n]"},
      {"formula guard never applies", ResultTextForm::Json, ",", {.neutralize_formulas = true}, {"a"}, {{"=1"}},
       "[\n  {\n    \"a\": \"=1\"\n  }\n]"},
  };
  for (const Case& c : cases) {
    ResultTextInput in{.form = c.form, .columns = &c.columns, .rows = &c.rows, .options = c.options};
    EXPECT_EQ(render_result_text(in), c.expected) << c.name;
  }
}

TEST(RenderResultTextTest, InsertPerEngine) {
  const std::vector<std::string> columns{"id", "na me"};
  const std::vector<core::Row> rows{{"1", "O'Brien"}, {std::nullopt, binary}};
  struct InsertCase {
    core::EngineKind engine;
    std::string_view table;
    std::string expected;
  };
  // The table name is split differently for each engine: Postgres gets schema and table, MySQL
  // splits "a.b.c" at the first dot only, and SQLite takes the whole name as one, dot included.
  // Quote characters inside a name or text are doubled. MySQL texts are written as hex, so "1" is
  // X'31' and the quote in O'Brien is the byte 27. All values are written as text, numbers too.
  const InsertCase cases[] = {
      {core::EngineKind::Postgres, "sales.orders",
       "INSERT INTO \"sales\".\"orders\" (\"id\", \"na me\") VALUES (E'1', E'O''Brien');\n"
       "INSERT INTO \"sales\".\"orders\" (\"id\", \"na me\") VALUES (NULL, decode('0aFF','hex'));\n"},
      {core::EngineKind::MySql, "a.b.c",
       "INSERT INTO `a`.`b.c` (`id`, `na me`) VALUES (CONVERT(X'31' USING utf8mb4), CONVERT(X'4f27427269656e' USING utf8mb4));\n"
       "INSERT INTO `a`.`b.c` (`id`, `na me`) VALUES (NULL, X'0aFF');\n"},
      {core::EngineKind::Sqlite, "we\"ird.t",
       "INSERT INTO \"we\"\"ird.t\" (\"id\", \"na me\") VALUES ('1', 'O''Brien');\n"
       "INSERT INTO \"we\"\"ird.t\" (\"id\", \"na me\") VALUES (NULL, X'0aFF');\n"},
  };
  for (const InsertCase& c : cases) {
    ResultTextInput in{.form = ResultTextForm::Insert, .engine = c.engine, .table = c.table, .columns = &columns,
                       .rows = &rows, .options = {.neutralize_formulas = true, .bom = true}};
    EXPECT_EQ(render_result_text(in), c.expected) << c.table;
  }
}

TEST(ResultFieldEscapesTest, QuotingAndEscapes) {
  // A field is quoted only if it contains the delimiter in use, a quote or a line break, and a
  // lone \r is enough. An empty field stays empty here; the "" that sets it apart from a null
  // comes from render_result_text.
  const std::tuple<std::string_view, std::string_view, std::string> quoted[] = {
      {"", ";", ""}, {"a;b", ";", "\"a;b\""}, {"a,b", ";", "a,b"}, {"say \"hi\"", ";", "\"say \"\"hi\"\"\""},
      {"cr\r", "\t", "\"cr\r\""}, {"a\tb", "\t", "\"a\tb\""},
  };
  for (const auto& [text, delimiter, expected] : quoted) EXPECT_EQ(quote_result_field(text, delimiter), expected) << text;
}

}  // namespace
}  // namespace vesk::engine
