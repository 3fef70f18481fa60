/*
 * Pins the exact text that one cell becomes in CSV, SQL and JSON output. Most tests are tables of
 * an input and its expected string, walked by a loop that prints the input when a case fails. The
 * encoder functions are called directly, with no file or engine, and the tests share no state. A
 * change to an expected string here is a change to what exported files contain.
 */
#include "core/transfer/encode/cell_encoders.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace vesk::core {
namespace {

using namespace std::string_literals;

// A quote inside the text is doubled and the whole field is then wrapped, so say "hi", ok becomes
// "say ""hi"", ok". Blanks, tabs and semicolons need no quotes, since none of them ends a field.
// The empty text also comes back bare here; telling it from a null is left to csv_cell.
TEST(CellEncodersTest, CsvQuoteQuotesOnlyCommasQuotesAndLineEnds) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\", ok", "\"say \"\"hi\"\", ok\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" leading blank", " leading blank"},
      {"tab\tand;semi", "tab\tand;semi"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_quote(c.in), c.out) << c.in;
}

TEST(CellEncodersTest, CsvCellKeepsNullEmptyTextAndTheNullTextApart) {
  // The first value is the text that stands for a null and the second turns the formula guard on.
  // The third stays false in all three.
  const ExportOptions empty_null{"", false, false};
  const ExportOptions word_null{"NULL", false, false};
  const ExportOptions neutral{"", true, false};
  const struct {
    ExportCell cell;
    // A reference, so the options must be named locals that outlive the table.
    const ExportOptions& options;
    std::string out;
  } cases[] = {
      {ExportCell::null(), empty_null, ""},
      {ExportCell::of_text(""), empty_null, "\"\""},
      {ExportCell::null(), word_null, "NULL"},
      {ExportCell::of_text(""), word_null, ""},
      // A text equal to the null text is quoted, so it is read back as text.
      {ExportCell::of_text("NULL"), word_null, "\"NULL\""},
      {ExportCell::of_text("NULLS"), word_null, "NULLS"},
      {ExportCell::of_hex("0aff"), empty_null, "0x0aff"},
      {ExportCell::of_text("=SUM(A1)"), neutral, "'=SUM(A1)"},
      {ExportCell::of_text("-1,5"), neutral, "\"'-1,5\""},
      {ExportCell::of_text("=SUM(A1)"), empty_null, "=SUM(A1)"},
  };
  // Quotes depend on a match with the whole null text: NULL is quoted, NULLS is not, and the empty
  // text needs quotes only while a null is written as nothing. The guard's apostrophe goes inside
  // the quotes: -1,5 turns into '-1,5, which is then quoted for its comma.
  for (const auto& c : cases) EXPECT_EQ(csv_cell(c.cell, c.options), c.out) << c.cell.text;
}

TEST(CellEncodersTest, NeutralizeFormulaGuardsEveryFormulaStart) {
  // The guard is one apostrophe in front of the text, which itself stays whole.
  for (const std::string start : {"=", "+", "-", "@", "\t", "\r"}) EXPECT_EQ(neutralize_formula(start + "x"), "'" + start + "x");
  // Only the first character counts, so an equals sign further on changes nothing.
  EXPECT_EQ(neutralize_formula("x=1"), "x=1");
  EXPECT_EQ(neutralize_formula(""), "");
}

TEST(CellEncodersTest, SqlLiteralPerEngine) {
  // Inputs with a NUL carry the s suffix, because a plain literal would end at that NUL when made
  // into a std::string. The expected texts show three ways round special bytes: PostgreSQL escapes
  // them in an E string, MySQL writes the whole text as hex, and SQLite joins quoted pieces with
  // char() calls.
  const struct {
    EngineKind kind;
    ExportCell cell;
    std::string out;
  } cases[] = {
      {EngineKind::Postgres, ExportCell::null(), "NULL"},
      {EngineKind::MySql, ExportCell::null(), "NULL"},
      {EngineKind::Sqlite, ExportCell::null(), "NULL"},
      {EngineKind::Postgres, ExportCell::of_hex("0aFF"), "decode('0aFF','hex')"},
      {EngineKind::MySql, ExportCell::of_hex("0aff"), "X'0aff'"},
      {EngineKind::Sqlite, ExportCell::of_hex(""), "X''"},
      {EngineKind::Postgres, ExportCell::of_text("it's a \\ and \0 end"s), "E'it''s a \\\\ and \\000 end'"},
      {EngineKind::MySql, ExportCell::of_text("a'\xC3\xA9"), "CONVERT(X'6127c3a9' USING utf8mb4)"},
      {EngineKind::Sqlite, ExportCell::of_text(""), "''"},
      // A text that happens to look like a binary cell stays text.
      {EngineKind::Sqlite, ExportCell::of_text("\0vesk-binary:00"s), "char(0) || 'vesk-binary:00'"},
      // Quoted text reads into any file's encoding; NUL and CR stand apart.
      {EngineKind::Sqlite, ExportCell::of_text("caf\xC3\xA9 \xF0\x9F\x8E\x89"), "'caf\xC3\xA9 \xF0\x9F\x8E\x89'"},
      {EngineKind::Sqlite, ExportCell::of_text("a\r\nb"), "'a' || char(13) || '\nb'"},
      {EngineKind::Sqlite, ExportCell::of_text("\r\0x\0"s), "char(13,0) || 'x' || char(0)"},
      // Bytes that are not UTF-8 keep their hex.
      {EngineKind::Sqlite, ExportCell::of_text("a\xFF\0"s), "CAST(X'61ff00' AS TEXT)"},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_literal(c.kind, c.cell), c.out) << c.cell.text;

  // Every byte value, after text already written.
  std::string all_bytes;
  std::string digits;
  for (int b = 0; b < 256; ++b) {
    all_bytes.push_back(static_cast<char>(b));
    // Two digits for each byte, so 10 adds 0a and not a; the full run has 512 digits.
    digits += fmt::format("{:02x}", b);
  }
  std::string out = "VALUES (";
  append_sql_literal(out, EngineKind::MySql, ExportCellView{ExportCell::Kind::Text, all_bytes});
  EXPECT_EQ(out, "VALUES (CONVERT(X'" + digits + "' USING utf8mb4)");
}

TEST(CellEncodersTest, JsonCellByValueClass) {
  // The name and type are the same in all cases, so only the value class can make the outcome
  // differ.
  const auto column = [](ValueClass value_class) { return GridColumn{"c", "t", value_class}; };
  const struct {
    // The class alone does not decide: the text must also be valid JSON for it. 42 is written
    // bare, but 007 and NaN are not JSON numbers and become strings, as does broken JSON. Valid
    // JSON goes in unchanged, outer blanks included.
    ValueClass value_class;
    ExportCell cell;
    std::string out;
  } cases[] = {
      {ValueClass::Integer, ExportCell::of_text("42"), "42"},
      {ValueClass::Integer, ExportCell::of_text("007"), "\"007\""},
      {ValueClass::Numeric, ExportCell::of_text("1.50"), "1.50"},
      {ValueClass::Numeric, ExportCell::of_text("NaN"), "\"NaN\""},
      {ValueClass::Json, ExportCell::of_text(" {\"a\": [1, 2]} "), " {\"a\": [1, 2]} "},
      {ValueClass::Json, ExportCell::of_text("{broken"), "\"{broken\""},
      {ValueClass::Bool, ExportCell::of_text("t"), "true"},
      {ValueClass::Bool, ExportCell::of_text("0"), "false"},
      {ValueClass::Bool, ExportCell::of_text("TRUE"), "\"TRUE\""},
      {ValueClass::Text, ExportCell::of_text("12"), "\"12\""},
      {ValueClass::Text, ExportCell::of_text("q\"\\\n\x01\x7F\xC3\xA9"), "\"q\\\"\\\\\\n\\u0001\x7F\xC3\xA9\""},
      {ValueClass::Text, ExportCell::null(), "null"},
      {ValueClass::Other, ExportCell::of_hex("0aff"), "{\"$binary\":\"0aff\"}"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, because the encoder appends to what it is given.
    std::string out;
    append_json_cell(out, column(c.value_class), c.cell);
    EXPECT_EQ(out, c.out) << c.cell.text;
  }
}

}  // namespace
}  // namespace vesk::core
