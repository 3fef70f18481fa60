/*
 * Checks how edited cell values are judged and prepared before they are written. Single values go
 * through validate_cell_input, which gives a refusal text or nothing, and normalize_literal_text,
 * which gives the text to send for an engine. validate_cell_values takes a whole list of edits
 * against the columns from grid and returns either typed values or the error for a refused edit.
 * Its two flags say whether key columns may be set and whether binary cell texts are accepted.
 */
#include "core/dialect/cell_checks.h"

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

// Copied into a std::string so that the cases can append hex digits with +.
const std::string bin(binary_cell_prefix);
// Text that carries the marker of a partly loaded value; it must be refused, since saving it would
// replace the full value with the fragment.
const std::string cut = std::string(cut_cell_prefix) + "5000:abc";

// Columns shared by the validate_cell_values tests. id is the primary key, name takes no null, and
// total is generated. raw has class Other, which makes it binary for MySQL but not for PostgreSQL.
// One test refers to price by position, so the order matters.
std::vector<GridColumn> grid() {
  return {
      col("id", "int4", ValueClass::Integer, 1, false),
      col("n", "int4", ValueClass::Integer),
      col("price", "numeric", ValueClass::Numeric),
      col("flag", "bool", ValueClass::Bool),
      col("uid", "uuid", ValueClass::Uuid),
      col("doc", "jsonb", ValueClass::Json),
      col("name", "text", ValueClass::Text, std::nullopt, false),
      col("total", "int4", ValueClass::Integer, std::nullopt, true, true),
      col("raw", "blob", ValueClass::Other),
      col("bits", "varbinary", ValueClass::Text),
  };
}


// Null is settled first by nullable, and the binary and cut markers are recognised before the
// class rules: a cut text in an integer column gets the message about loading, not the one about
// whole numbers. The binary prefix followed by a single hex digit is not a full byte, so it passes
// as ordinary text.
TEST(ValidateCellInput, RefusesByValueClass) {
  struct Case {
    bool nullable;
    ValueClass value_class;
    std::optional<std::string> value;
    std::optional<std::string> refusal;
  };
  // Numbers may carry a leading plus, but not leading zeros or a bare leading dot: "+1.5" passes,
  // "007" and ".5" do not. The 5000 nested arrays require a JSON check that copes with deep
  // nesting. Dates are not checked here, so "whenever" passes.
  const Case cases[] = {
      {false, ValueClass::Text, std::nullopt, "This field needs a value"},
      {true, ValueClass::Text, std::nullopt, std::nullopt},
      {true, ValueClass::Text, bin + "00", "Binary data cannot be edited here"},
      {true, ValueClass::Text, bin + "0", std::nullopt},
      {true, ValueClass::Integer, cut, "Only part of this value is loaded. Load the whole value before editing it"},
      {true, ValueClass::Integer, " 42 ", std::nullopt},
      {true, ValueClass::Integer, "-0", std::nullopt},
      {true, ValueClass::Integer, "4.0", "Use a whole number"},
      {true, ValueClass::Integer, "1e3", "Use a whole number"},
      {true, ValueClass::Integer, "+", "Use a whole number"},
      {true, ValueClass::Integer, "", "Use a whole number"},
      {true, ValueClass::Integer, "1 2", "Use a whole number"},
      {true, ValueClass::Numeric, "+1.5", std::nullopt},
      {true, ValueClass::Numeric, "1e-3", std::nullopt},
      {true, ValueClass::Numeric, "007", "Use a number"},
      {true, ValueClass::Numeric, ".5", "Use a number"},
      {true, ValueClass::Bool, "Yes", std::nullopt},
      {true, ValueClass::Bool, "maybe", "Use yes or no"},
      {true, ValueClass::Uuid, "123e4567-e89b-12d3-a456-426614174000", std::nullopt},
      {true, ValueClass::Uuid, "123", "Use a unique ID like 123e4567-e89b-12d3-a456-426614174000"},
      {true, ValueClass::Json, " 42 ", std::nullopt},
      {true, ValueClass::Json, "{\"a\": 1,}", "Not valid JSON yet"},
      {true, ValueClass::Json, "1 2", "Not valid JSON yet"},
      {true, ValueClass::Json, "", "Not valid JSON yet"},
      {true, ValueClass::Json, std::string(5000, '[') + std::string(5000, ']'), std::nullopt},
      {true, ValueClass::DateTime, "whenever", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto refusal = validate_cell_input(c.nullable, c.value_class, c.value);
    // No value on either side means the input was accepted; the refusal is copied into an optional
    // string so that both sides have the same type.
    EXPECT_EQ(refusal ? std::optional<std::string>(*refusal) : std::nullopt, c.refusal) << c.value.value_or("NULL");
  }
}

// Spaces around integers, numbers and UUIDs are cut, while JSON and text keep theirs because the
// bytes are part of the value. Boolean words become true or false for PostgreSQL and 1 or 0 for
// the other two. A word that is not recognised comes back unchanged, so this step does not replace
// validation.
TEST(NormalizeLiteralText, PerClassAndEngine) {
  EXPECT_EQ(normalize_literal_text(PG, ValueClass::Integer, " 42 "), "42");
  EXPECT_EQ(normalize_literal_text(PG, ValueClass::Numeric, " +1.5 "), "+1.5");
  EXPECT_EQ(normalize_literal_text(PG, ValueClass::Bool, "Yes"), "true");
  EXPECT_EQ(normalize_literal_text(MY, ValueClass::Bool, "Yes"), "1");
  EXPECT_EQ(normalize_literal_text(LITE, ValueClass::Bool, "off"), "0");
  EXPECT_EQ(normalize_literal_text(LITE, ValueClass::Bool, "maybe"), "maybe");
  EXPECT_EQ(normalize_literal_text(PG, ValueClass::Uuid, " x "), "x");
  EXPECT_EQ(normalize_literal_text(PG, ValueClass::Json, " 42 "), " 42 ");
  EXPECT_EQ(normalize_literal_text(PG, ValueClass::Text, " a "), " a ");
}

// The rule differs by engine. MySQL goes by the value class and ignores the declared type, so
// "anything" with class Other is binary and "blob" with class Text is not. SQLite looks for blob
// in the declared type, in any case, and ignores the class. For PostgreSQL even bytea is not
// reported.
TEST(ColumnIsBinary, PerEngine) {
  EXPECT_FALSE(column_is_binary(PG, col("b", "bytea", ValueClass::Other)));
  EXPECT_TRUE(column_is_binary(MY, col("b", "anything", ValueClass::Other)));
  EXPECT_FALSE(column_is_binary(MY, col("b", "blob", ValueClass::Text)));
  EXPECT_TRUE(column_is_binary(LITE, col("b", "LONGBLOB", ValueClass::Text)));
  EXPECT_TRUE(column_is_binary(LITE, col("b", "Blob", ValueClass::Other)));
  EXPECT_FALSE(column_is_binary(LITE, col("b", "TEXT", ValueClass::Other)));
}

TEST(ValidateCellValues, TypesAndNormalisesInEditOrder) {
  const auto columns = grid();
  // The edits are deliberately not in column order, so the checks below prove that the results
  // follow the edits.
  const std::vector<CellEdit> edits = {edit("flag", "on"), edit("n", " 42 "), edit("name", "x"), edit("price", std::nullopt)};
  auto typed = validate_cell_values(MY, columns, edits, false, false);
  ASSERT_TRUE(typed);
  ASSERT_EQ(typed->size(), 4u);
  EXPECT_EQ((*typed)[0].column->name, "flag");
  EXPECT_EQ((*typed)[0].value, "1");
  EXPECT_EQ((*typed)[1].value, "42");
  EXPECT_EQ((*typed)[2].value, "x");
  EXPECT_EQ((*typed)[3].value, std::nullopt);
  // The result points into the caller's columns instead of holding a copy, so columns must outlive
  // typed. Index 2 is price, the fourth edit's column.
  EXPECT_EQ((*typed)[3].column, &columns[2]);
}

// Each case must fail with exactly this message, hint and detail, and detail is the column name as
// the edit wrote it. A refusal that comes from the value itself carries the hint "Column ..."; one
// about the column, or about a NUL, does not.
TEST(ValidateCellValues, EveryRefusal) {
  const auto columns = grid();
  struct Case {
    EngineKind engine;
    std::vector<CellEdit> edits;
    bool keys;
    bool binary;
    std::string message;
    std::optional<std::string> hint;
    std::optional<std::string> detail;
  };
  // Column rules come before value rules: total is refused as generated although its text is no
  // number either. Names match by exact case, so "Name" is unknown. For raw, MySQL refuses any
  // text because the column is binary, without a hint, while PostgreSQL gets as far as the value
  // and refuses its prefix, with one. Accepting binary texts still requires whole bytes, so a
  // single hex digit fails.
  const Case cases[] = {
      {PG, {edit("Name", "x")}, true, false, "That column does not exist", std::nullopt, "Name"},
      {PG, {edit("name", "x"), edit("name", "x")}, true, false, "That column is set twice", std::nullopt, "name"},
      {PG, {edit("total", "not even a number")}, true, false, "This generated column cannot be edited",
       "Leave generated values to the database.", "total"},
      {PG, {edit("id", "1")}, false, false, "The primary key cannot be changed", std::nullopt, "id"},
      {MY, {edit("raw", "x")}, true, false, "Binary data cannot be edited here", std::nullopt, "raw"},
      {MY, {edit("raw", bin + "0")}, true, true, "Binary data cannot be edited here", std::nullopt, "raw"},
      {PG, {edit("name", std::nullopt)}, true, false, "This field needs a value", "Column name", "name"},
      {PG, {edit("n", "4.0")}, true, false, "Use a whole number", "Column n", "n"},
      {PG, {edit("price", "007")}, true, false, "Use a number", "Column price", "price"},
      {PG, {edit("flag", "maybe")}, true, false, "Use yes or no", "Column flag", "flag"},
      {PG, {edit("uid", "1")}, true, false, "Use a unique ID like 123e4567-e89b-12d3-a456-426614174000", "Column uid", "uid"},
      {PG, {edit("doc", "{")}, true, false, "Not valid JSON yet", "Column doc", "doc"},
      {PG, {edit("name", cut)}, true, false, "Only part of this value is loaded. Load the whole value before editing it",
       "Column name", "name"},
      {PG, {edit("raw", bin + "00")}, true, false, "Binary data cannot be edited here", "Column raw", "raw"},
      {PG, {edit("name", std::string("a\0b", 3))}, true, false,
       "PostgreSQL text cannot hold a NUL character (column name)", std::nullopt, "name"},
      {PG, {edit("doc", std::string("{\"a\":\"\0\"}", 9))}, true, true,
       "PostgreSQL text cannot hold a NUL character (column doc)", std::nullopt, "doc"},
  };
  for (const Case& c : cases) {
    auto typed = validate_cell_values(c.engine, columns, c.edits, c.keys, c.binary);
    // Stops the test when the edits are accepted, because reading error() from a result that holds
    // a value is undefined.
    ASSERT_FALSE(typed) << c.message;
    EXPECT_EQ(typed.error().kind, ErrorKind::Other);
    EXPECT_EQ(typed.error().message, c.message);
    EXPECT_EQ(typed.error().hint, c.hint) << c.message;
    EXPECT_EQ(typed.error().detail, c.detail) << c.message;
  }
}

// With both flags set, as for an import, the binary column takes a prefixed hex text and keeps the
// prefix in the result, so a later step can still tell it from plain text. The key column id can
// be set too, and null passes for the nullable bits.
TEST(ValidateCellValues, ImportAcceptsBinaryCellTexts) {
  const auto columns = grid();
  const std::vector<CellEdit> edits = {edit("raw", bin + "00ff"), edit("bits", std::nullopt), edit("id", "7")};
  auto typed = validate_cell_values(MY, columns, edits, true, true);
  ASSERT_TRUE(typed) << typed.error().message;
  EXPECT_EQ((*typed)[0].value, bin + "00ff");
  EXPECT_EQ((*typed)[1].value, std::nullopt);
  EXPECT_EQ((*typed)[2].value, "7");
  // Where the engine stores a NUL, the value goes on whole.
  for (const EngineKind engine : {MY, LITE}) {
    // The explicit length 3 is needed, since building the string from the literal alone would stop
    // at the NUL and leave just "a".
    auto whole = validate_cell_values(engine, columns, std::vector{edit("name", std::string("a\0b", 3))}, true, false);
    ASSERT_TRUE(whole);
    EXPECT_EQ((*whole)[0].value, std::string("a\0b", 3));
  }
  // An insert may set a key column; an update may not.
  EXPECT_TRUE(validate_cell_values(PG, columns, std::vector{edit("id", "1")}, true, false));
}

}  // namespace
}  // namespace vesk::core
