// The row check of an import: how each source cell becomes the value written
// (binary input forms, absent cells against NULL), which values are refused
// and on which row and column, the problem cap, and PostgreSQL's NUL rule.

#include "engine/transfer/import_row_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/dialect/cell_checks.h"
#include "core/dialect/cell_texts.h"
#include "core/transfer/encode/cell_encoders.h"

namespace vesk::engine {
namespace {

using Cell = core::ImportSourceCell;

// A nullable text column unless told otherwise. Cases that pass false for `nullable` turn a NULL
// cell into a refused value.
ImportColumn column(std::string name, std::string type, core::ValueClass value_class = core::ValueClass::Text,
                    bool nullable = true) {
  return ImportColumn{std::move(name), std::move(type), std::nullopt, false, nullable, value_class};
}

// Rows may have fewer cells than there are headers; the cells past a row's end read as absent.
SharedImportSource source_of(std::vector<std::string> headers, std::vector<core::ImportSourceRow> rows) {
  auto source = std::make_shared<ImportSource>();
  source->headers = std::move(headers);
  source->rows = std::move(rows);
  return source;
}

// The passing rows as they will be written.
std::vector<MappedRow> rows_of(const core::ImportRowSet& rows) {
  // The row set holds places in the source plus the changed values, so every row has to be put
  // together by import_row_at before it can be compared.
  std::vector<MappedRow> out;
  for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(core::import_row_at(rows, i));
  return out;
}

// The source row each written row comes from.
std::vector<std::uint64_t> source_rows_of(const core::ImportRowSet& rows) {
  // Source rows count from 0 and include the refused ones: if the second of three rows is refused,
  // this gives 0 and 2.
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(rows.source_row(i));
  return out;
}

// The form in which the core carries a binary value as cell text: its prefix, then lower-case hex
// digits.
std::string binary(std::string_view digits) { return std::string(core::binary_cell_prefix) + std::string(digits); }

TEST(ImportRowCheckTest, BinaryColumnsTakeEachInputFormAsTheBinaryCellText) {
  struct Case {
    std::string input;
    std::string digits;
  };
  // Hex after 0x or \x is taken as bytes, in either case and with spaces around it. Text in no
  // known form is kept as its own bytes: "abc" becomes 61 62 63. So does a form with an odd number
  // of digits: "0xabc" gives 30 78 61 62 63, prefix included, and the malformed JSON object is
  // encoded whole, with its braces and its space. A value already in the cell form passes through
  // unchanged.
  const std::vector<Case> cases = {
      {"0xCAFE", "cafe"},
      {"  \\x00ff ", "00ff"},
      {R"({"$binary": "00FF"})", "00ff"},
      {"abc", "616263"},
      {"0xabc", "3078616263"},  // odd digits: the text's own bytes
      {R"({"$binary": "abc"})", "7b222462696e617279223a2022616263227d"},
      {binary("0a0b"), "0a0b"},
  };
  const std::vector<ImportColumn> columns = {column("data", "bytea", core::ValueClass::Other)};
  for (const Case& c : cases) {
    auto row = map_source_row({Cell::of_text(c.input)}, 0, columns, {MappingEntry::source(0)}, core::EngineKind::Postgres);
    ASSERT_TRUE(row) << c.input << ": " << row.error().message;
    ASSERT_EQ(row->size(), 1u);
    EXPECT_EQ((*row)[0].value, binary(c.digits)) << c.input;
  }
}

TEST(ImportRowCheckTest, AbsentCellsLeaveTheColumnToTheTableWhileNullWritesNull) {
  const std::vector<ImportColumn> columns = {column("a", "text"), column("b", "text"), column("c", "text"),
                                             column("g", "text")};
  // A copy in which `g` is generated. Such a column is not written at all, whatever its mapping
  // says.
  std::vector<ImportColumn> with_generated = columns;
  with_generated[3].generated = true;
  // The null entry for `c` needs no source cell: it writes NULL in both rows.
  const std::vector<MappingEntry> mapping = {MappingEntry::source(0), MappingEntry::source(1), MappingEntry::null(),
                                             MappingEntry::source(1)};
  // A JSON row without the key, and a short CSV row, read alike.
  const SharedImportSource source = source_of({"x", "y"}, {{Cell::of_text("1"), Cell::absent()}, {Cell::null()}});
  auto check = check_import_rows(source, with_generated, mapping, core::EngineKind::Sqlite);
  ASSERT_TRUE(check) << check.error().message;
  ASSERT_EQ(check->rows.size(), 2u);
  // `b` is missing from the row instead of being NULL, so the table's own default applies to it.
  // `c` is NULL because the mapping says so.
  EXPECT_EQ(rows_of(check->rows)[0], (MappedRow{{"a", "1"}, {"c", std::nullopt}}));
  // The source cell is NULL, so `a` is written as NULL. The row ends after that cell, so `b` is
  // absent, as in the first row.
  EXPECT_EQ(rows_of(check->rows)[1], (MappedRow{{"a", std::nullopt}, {"c", std::nullopt}}));
  EXPECT_EQ(source_rows_of(check->rows), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_TRUE(check->problems.empty());
  EXPECT_FALSE(check->truncated);
}

// The passing rows stay places in the source: only values written in
// another form than their text are kept apart, and a refused row leaves
// none behind.
TEST(ImportRowCheckTest, PassingRowsReadTheirSourceAndKeepOnlyChangedValues) {
  const std::vector<ImportColumn> columns = {column("id", "integer", core::ValueClass::Integer, false),
                                             column("name", "text"), column("data", "bytea", core::ValueClass::Other),
                                             column("note", "text")};
  const std::vector<MappingEntry> mapping = {MappingEntry::source(0), MappingEntry::source(1), MappingEntry::source(2),
                                             MappingEntry::null()};
  // By source row: 0 has a binary value that changes form; 1 is refused for its id while its 0x00
  // would have changed too; 2 has a number with spaces, a NULL and a binary value already in the
  // written form; 3 has an empty text, which is not NULL, and an absent cell; 4 is short; 5 has a
  // NUL in `name`, which PostgreSQL refuses, and an empty binary value. The text with the NUL is
  // built with an explicit length, as a plain literal would end at it.
  const SharedImportSource source =
      source_of({"id", "name", "data"}, {{Cell::of_text("1"), Cell::of_text("it's \\"), Cell::of_text("0xCAFE")},
                                         {Cell::of_text("x"), Cell::of_text("refused"), Cell::of_text("0x00")},
                                         {Cell::of_text(" 3 "), Cell::null(), Cell::of_text(binary("0a"))},
                                         {Cell::of_text("4"), Cell::of_text(""), Cell::absent()},
                                         {Cell::of_text("5"), Cell::of_text("caf\xc3\xa9")},
                                         {Cell::of_text("6"), Cell::of_text(std::string("a\0b", 3)), Cell::of_text("")}});
  for (const core::EngineKind engine : {core::EngineKind::Postgres, core::EngineKind::Sqlite}) {
    auto check = check_import_rows(source, columns, mapping, engine);
    ASSERT_TRUE(check) << check.error().message;
    std::vector<std::string> problems;
    for (const auto& problem : check->problems) problems.push_back(import_problem_text(problem));
    const bool pg = engine == core::EngineKind::Postgres;
    // Problems count rows from 1 for the reader, so source row 1 is "Row 2", whereas `passing`
    // below holds the numbers from 0.
    std::vector<std::string> expected_problems = {"Row 2, id: Use a whole number"};
    if (pg) expected_problems.push_back("Row 6, name: PostgreSQL text cannot hold a NUL character");
    EXPECT_EQ(problems, expected_problems);
    std::vector<std::uint64_t> passing = {0, 2, 3, 4};
    if (!pg) passing.push_back(5);
    EXPECT_EQ(source_rows_of(check->rows), passing);
    // " 3 " keeps its spaces: they are allowed around a number when it is checked, and the text is
    // then written as it stands.
    std::vector<MappedRow> expected = {
        {{"id", "1"}, {"name", "it's \\"}, {"data", binary("cafe")}, {"note", std::nullopt}},
        {{"id", " 3 "}, {"name", std::nullopt}, {"data", binary("0a")}, {"note", std::nullopt}},
        {{"id", "4"}, {"name", ""}, {"note", std::nullopt}},
        {{"id", "5"}, {"name", "caf\xc3\xa9"}, {"note", std::nullopt}},
    };
    if (!pg) expected.push_back({{"id", "6"}, {"name", std::string("a\0b", 3)}, {"data", binary("")}, {"note", std::nullopt}});
    EXPECT_EQ(rows_of(check->rows), expected);
    // Each passing row reads as the one-row mapping copies it.
    for (std::size_t i = 0; i < check->rows.size(); ++i) {
      auto mapped = map_source_row(source->rows[check->rows.source_row(i)], 0, columns, mapping, engine);
      if (mapped) {
        EXPECT_EQ(core::import_row_at(check->rows, i), *mapped) << i;
      }
    }
    std::vector<std::uint64_t> changed_rows;
    for (const core::ChangedImportValue& value : check->rows.changed) changed_rows.push_back(value.row);
    // Changed values are listed by source row, not by place among the passing rows: source row 5
    // is the fifth row written, at index 4, and appears here as 5. It is there because the empty
    // binary text turns into the bare prefix. Row 2 is missing since its value already had that
    // form, and row 1 because it was refused.
    EXPECT_EQ(changed_rows, passing.size() == 5 ? std::vector<std::uint64_t>({0, 5}) : std::vector<std::uint64_t>({0}));
  }
}

TEST(ImportRowCheckTest, RefusedValuesBecomeProblemsOnTheirRowAndColumn) {
  const std::vector<ImportColumn> columns = {column("id", "integer", core::ValueClass::Integer, false),
                                             column("name", "text")};
  const std::vector<MappingEntry> mapping = {MappingEntry::source(0), MappingEntry::source(1)};
  // Row 1 fails on the form of its number and row 2 on a NULL in a column that does not allow it.
  // The good rows on either side still pass, so one failure does not end the check.
  const SharedImportSource source = source_of({"id", "name"}, {{Cell::of_text("1"), Cell::of_text("a")},
                                                         {Cell::of_text("x"), Cell::of_text("b")},
                                                         {Cell::null(), Cell::of_text("c")},
                                                         {Cell::of_text("4"), Cell::of_text("d")}});
  auto check = check_import_rows(source, columns, mapping, core::EngineKind::Postgres);
  ASSERT_TRUE(check);
  EXPECT_EQ(source_rows_of(check->rows), (std::vector<std::uint64_t>{0, 3}));
  ASSERT_EQ(check->problems.size(), 2u);
  EXPECT_EQ(import_problem_text(check->problems[0]), "Row 2, id: Use a whole number");
  EXPECT_EQ(import_problem_text(check->problems[1]), "Row 3, id: This field needs a value");
  EXPECT_FALSE(check->problems[0].warning);

  // The one-row mapping's own error names the row and column.
  auto one = map_source_row(source->rows[1], 6, columns, mapping, core::EngineKind::Postgres);
  // The row number comes from the index passed in, 6, shown as "Row 7", and not from where the row
  // lies in the source.
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "Row 7, id: Use a whole number");
  // map_source_rows gives up at the first refused value and returns it as its error, whereas
  // check_import_rows goes on and collects problems.
  auto all = map_source_rows(source->rows, columns, mapping, core::EngineKind::Postgres);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "Row 2, id: Use a whole number");
}

TEST(ImportRowCheckTest, OnlyAHundredProblemsAreKeptAndNoFailingRowIsWritten) {
  const std::vector<ImportColumn> columns = {column("n", "integer", core::ValueClass::Integer)};
  std::vector<core::ImportSourceRow> rows;
  // Multiples of 16 below 160 are good: 0, 16, up to 144, ten rows in all. The other 150 are
  // refused, more than the 100 problems that are kept.
  for (int i = 0; i < 160; ++i) rows.push_back({Cell::of_text(i % 16 == 0 ? std::to_string(i) : "bad")});
  auto check = check_import_rows(source_of({"n"}, std::move(rows)), columns, {MappingEntry::source(0)},
                                 core::EngineKind::Postgres);
  ASSERT_TRUE(check);
  // All ten good rows are found, three of them (112, 128 and 144) after the hundredth problem: the
  // cap limits what is reported, not how far the rows are checked.
  EXPECT_EQ(check->rows.size(), 10u);
  EXPECT_EQ(check->problems.size(), 100u);
  EXPECT_TRUE(check->truncated);
  // Among source rows 0 to 106, seven are multiples of 16, which leaves 100 bad ones. The
  // hundredth problem is therefore on source row 106, shown as 107.
  EXPECT_EQ(check->problems.back().row, 107u);
}

TEST(ImportRowCheckTest, NulTextIsRefusedOnPostgresOnly) {
  // `raw` is given the text class by default, yet it is treated as binary: its type name, bytea,
  // settles that.
  const std::vector<ImportColumn> columns = {column("a", "text"), column("b", "text"), column("raw", "bytea")};
  // Source 1 feeds both `b` and `raw`, so the same NUL reaches a text column and a binary one. The
  // one problem expected on PostgreSQL names `b`.
  const std::vector<MappingEntry> mapping = {MappingEntry::source(0), MappingEntry::source(1), MappingEntry::source(1)};
  const std::string nul("x\0y", 3);
  const SharedImportSource source = source_of({"a", "b"}, {{Cell::of_text("ok"), Cell::of_text("fine")},
                                                     {Cell::of_text("ok"), Cell::of_text(nul)},
                                                     {Cell::of_text("last"), Cell::of_text("z")}});
  struct Case {
    core::EngineKind engine;
    std::size_t rows;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {core::EngineKind::Postgres, 2, {"Row 2, b: PostgreSQL text cannot hold a NUL character"}},
      {core::EngineKind::MySql, 3, {}},
      {core::EngineKind::Sqlite, 3, {}},
  };
  for (const Case& c : cases) {
    auto check = check_import_rows(source, columns, mapping, c.engine);
    ASSERT_TRUE(check);
    std::vector<std::string> problems;
    for (const auto& problem : check->problems) problems.push_back(import_problem_text(problem));
    EXPECT_EQ(problems, c.problems);
    EXPECT_EQ(check->rows.size(), c.rows);
    // The row after the one with the NUL passes on each engine.
    EXPECT_EQ(source_rows_of(check->rows).back(), 2u);
  }
}

TEST(ImportRowCheckTest, AMappingThatDoesNotFitIsAnErrorOfTheWholeCheck) {
  const SharedImportSource source = source_of({"a"}, {{Cell::of_text("1")}});
  const std::vector<ImportColumn> columns = {column("a", "text")};
  // A mapping that does not fit says nothing about a single row, so the call itself fails and
  // there is no list of problems to read. Here it has no entry for one column; below, source 1 is
  // asked of a source with one header.
  auto short_mapping = check_import_rows(source, columns, {}, core::EngineKind::Sqlite);
  ASSERT_FALSE(short_mapping);
  EXPECT_EQ(short_mapping.error().message, "Column mapping does not match the table");
  auto past_headers = check_import_rows(source, columns, {MappingEntry::source(1)}, core::EngineKind::Sqlite);
  ASSERT_FALSE(past_headers);
  EXPECT_EQ(past_headers.error().message, "A mapped source column is missing");
}

// The JSON form is read without building a document; it must still agree
// with the JSON reader on escapes, repeated keys, nesting and malformed text,
// or fall back to the text's own bytes exactly when the reader would.
TEST(ImportRowCheckTest, JsonBinaryFormsAreReadAsTheJsonReaderReadsThem) {
  struct Case {
    std::string input;
    std::optional<std::string> digits;  // none: the text's own bytes
  };
  // The JSON reader's depth limit lies between these two: with 130 nested arrays beside the key
  // the text is not accepted as JSON, with 100 it is.
  const std::string deep_array = std::string(130, '[') + std::string(130, ']');
  const std::string shallow_array = std::string(100, '[') + std::string(100, ']');
  const std::vector<Case> cases = {
      {R"( {"$binary":"AbCd"} )", "abcd"},
      {R"({"$binary":""})", ""},
      {R"({"$binary":"00","$binary":"FF"})", "ff"},  // the last repeat wins
      {R"({"$binary":"00","$binary":1})", std::nullopt},
      {R"({"$binary":"00","$binary":{"$binary":"11"}})", std::nullopt},
      {R"({"\u0024binary":"0A"})", "0a"},
      {R"({"$binary":"\u0030\u0041"})", "0a"},
      {R"({"x":{"$binary":"00"}})", std::nullopt},
      {R"({"x":{"$binary":"00"},"y":["$binary","11"],"$binary":"22"})", "22"},
      {R"({"$binary":"00"}x)", std::nullopt},
      {R"({"$binary":"00")", std::nullopt},
      {"{\"$binary\":\"00\",\"k\":\"\xFF\"}", std::nullopt},  // not UTF-8
      {R"({"a":)" + deep_array + R"(,"$binary":"00"})", std::nullopt},  // deeper than the reader goes
      {R"({"a":)" + shallow_array + R"(,"$binary":"00"})", "00"},
      {R"({"$binary":"0g"})", std::nullopt},
      {R"({"$binary":"0"})", std::nullopt},
      {std::string("{\"$binary\":\"00\"}\0", 17), std::nullopt},
  };
  // The type name is in capitals and must still be recognised as binary.
  const std::vector<ImportColumn> columns = {column("data", "BLOB", core::ValueClass::Other)};
  for (const Case& c : cases) {
    auto row = map_source_row({Cell::of_text(c.input)}, 0, columns, {MappingEntry::source(0)}, core::EngineKind::MySql);
    ASSERT_TRUE(row) << c.input << ": " << row.error().message;
    ASSERT_EQ(row->size(), 1u);
    // The fallback encodes the complete input, so a text that is nearly right loses nothing.
    std::string expected = c.digits ? *c.digits : core::hex_lower(c.input);
    EXPECT_EQ((*row)[0].value, binary(expected)) << c.input;
  }
}

// Each awkward cell gets one verdict on every engine, except that PostgreSQL
// refuses text holding NUL (binary values may hold it).
// A NUL is found in whichever cell of a row holds it, behind NULL, empty and
// absent cells, and only there: each row's texts are searched together.
TEST(ImportRowCheckTest, ANulIsFoundInTheCellThatHoldsItWhereverItIsInTheRow) {
  const std::vector<ImportColumn> columns = {column("a", "text"), column("b", "text"), column("c", "text")};
  const std::vector<MappingEntry> mapping = {MappingEntry::source(0), MappingEntry::source(1), MappingEntry::source(2)};
  // One NUL ends its cell and the other begins it, so a search that stops a byte early or starts a
  // byte late would miss one of them. The lengths are given because a plain literal would stop at
  // the NUL.
  const std::string inner("x\0", 2);
  const std::string leading("\0lead", 5);
  // The NUL sits in the third cell of row 0, behind a NULL and an empty text, and in the second
  // cell of row 1, behind an absent one. Cells without any text must not shift which column is
  // blamed.
  const SharedImportSource source =
      source_of({"a", "b", "c"}, {{Cell::null(), Cell::of_text(""), Cell::of_text(inner)},
                                  {Cell::absent(), Cell::of_text(leading), Cell::of_text("ok")},
                                  {Cell::of_text(""), Cell::of_text("plain"), Cell::null()}});
  auto pg = check_import_rows(source, columns, mapping, core::EngineKind::Postgres);
  ASSERT_TRUE(pg);
  std::vector<std::string> problems;
  for (const auto& problem : pg->problems) problems.push_back(import_problem_text(problem));
  EXPECT_EQ(problems, (std::vector<std::string>{"Row 1, c: PostgreSQL text cannot hold a NUL character",
                                                "Row 2, b: PostgreSQL text cannot hold a NUL character"}));
  // Row 2 has the same kinds of cells without a NUL and is the one row to pass.
  EXPECT_EQ(source_rows_of(pg->rows), (std::vector<std::uint64_t>{2}));

  auto sqlite = check_import_rows(source, columns, mapping, core::EngineKind::Sqlite);
  ASSERT_TRUE(sqlite);
  EXPECT_TRUE(sqlite->problems.empty());
  // The second written row begins with `b`, because its first cell is absent and `a` is left out.
  const std::vector<MappedRow> written = rows_of(sqlite->rows);
  ASSERT_EQ(written.size(), 3u);
  // The NUL is not at the start of this text, so it is written without a mark.
  EXPECT_EQ(written[0].back(), (core::ImportCell{"c", inner}));
  // The text that begins with NUL goes on marked; the others as they are.
  EXPECT_EQ(written[1].front(), (core::ImportCell{"b", core::marked_text(leading)}));
  EXPECT_EQ(written[2][1], (core::ImportCell{"b", "plain"}));
}

TEST(ImportRowCheckTest, AwkwardCellsGetTheSameVerdictOnEveryEngine) {
  using core::ValueClass;
  // `nul` marks texts that are refused on PostgreSQL although `refused` is empty; the other
  // engines write them.
  struct Case {
    ValueClass value_class;
    std::string type;
    Cell cell;
    std::optional<std::string> refused;  // none: written as the cell's text
    bool nul = false;                    // refused on PostgreSQL only
  };
  // 400 digits, far beyond any built-in number type. It is accepted both as an integer and within
  // a decimal: the check is about how a number is written, not how large it is.
  const std::string huge(400, '9');
  // The two number classes differ: "007" is a good integer but not a good numeric, which allows no
  // leading zeros, no bare ".5" and no trailing "1.". White space such as \v and \f around a
  // number is skipped, while \x1F is not. Dates are not examined. Literals such as "\x1F" "12" are
  // split because a hex escape takes in every hex digit that follows, so joined they would name
  // another character.
  const std::vector<Case> cases = {
      {ValueClass::Integer, "integer", Cell::of_text(""), "Use a whole number"},
      {ValueClass::Integer, "integer", Cell::of_text(" \t-7\n"), std::nullopt},
      {ValueClass::Integer, "integer", Cell::of_text("\v" + huge + "\f"), std::nullopt},
      {ValueClass::Integer, "integer", Cell::of_text("\xC2\xA0" "12\xE3\x80\x80"), std::nullopt},
      {ValueClass::Integer, "integer", Cell::of_text("\x1F" "12"), "Use a whole number"},
      {ValueClass::Integer, "integer", Cell::of_text(std::string("4\0", 2)), "Use a whole number"},
      {ValueClass::Integer, "integer", Cell::of_text("1e3"), "Use a whole number"},
      {ValueClass::Integer, "integer", Cell::of_text("007"), std::nullopt},
      {ValueClass::Integer, "integer", Cell::of_text("12a"), "Use a whole number"},
      {ValueClass::Numeric, "numeric", Cell::of_text("0.50"), std::nullopt},
      {ValueClass::Numeric, "numeric", Cell::of_text("10"), std::nullopt},
      {ValueClass::Numeric, "numeric", Cell::of_text("007"), "Use a number"},
      {ValueClass::Numeric, "numeric", Cell::of_text("01.5"), "Use a number"},
      {ValueClass::Numeric, "numeric", Cell::of_text(".5"), "Use a number"},
      {ValueClass::Numeric, "numeric", Cell::of_text("1.2.3"), "Use a number"},
      {ValueClass::Numeric, "numeric", Cell::of_text("1..5"), "Use a number"},
      {ValueClass::Numeric, "numeric", Cell::of_text("+1.5e999999"), std::nullopt},
      {ValueClass::Numeric, "numeric", Cell::of_text("-" + huge + "." + huge), std::nullopt},
      {ValueClass::Numeric, "numeric", Cell::of_text("1."), "Use a number"},
      {ValueClass::Numeric, "numeric", Cell::of_text("\xFF"), "Use a number"},
      {ValueClass::Bool, "boolean", Cell::of_text(" oN "), std::nullopt},
      {ValueClass::Bool, "boolean", Cell::of_text(std::string("yes\0", 4)), "Use yes or no"},
      {ValueClass::Bool, "boolean", Cell::of_text("\xEF\xBC\xB9\xEF\xBC\xA5\xEF\xBC\xB3"), "Use yes or no"},
      {ValueClass::Bool, "boolean", Cell::of_text(""), "Use yes or no"},
      {ValueClass::Bool, "boolean", Cell::of_text("TRUE"), std::nullopt},
      {ValueClass::Bool, "boolean", Cell::of_text("truer"), "Use yes or no"},
      {ValueClass::Bool, "boolean", Cell::of_text("fals"), "Use yes or no"},
      {ValueClass::Json, "jsonb", Cell::of_text(R"({"a": [1]})"), std::nullopt},
      {ValueClass::Json, "jsonb", Cell::of_text("{"), "Not valid JSON yet"},
      {ValueClass::Text, "text", Cell::of_text(""), std::nullopt},
      {ValueClass::Text, "text", Cell::of_text("\xFF\xFE" "a"), std::nullopt},
      {ValueClass::Text, "text", Cell::of_text(std::string("a\0b", 3)), std::nullopt, true},
      {ValueClass::Text, "text", Cell::of_text(std::string("\0not a marker", 13)), std::nullopt, true},
      // A file's text is a value, never one of the app's markers.
      {ValueClass::Text, "text", Cell::of_text(binary("00")), std::nullopt, true},
      {ValueClass::Text, "text", Cell::of_text(core::cut_cell_text(10, "abc")), std::nullopt, true},
      {ValueClass::Text, "text", Cell::null(), "This field needs a value"},
      {ValueClass::DateTime, "date", Cell::of_text("not a day"), std::nullopt},
  };
  for (const core::EngineKind engine : {core::EngineKind::Postgres, core::EngineKind::MySql, core::EngineKind::Sqlite}) {
    for (const Case& c : cases) {
      // Not nullable, so that the NULL case is refused; for the texts it makes no difference.
      const std::vector<ImportColumn> columns = {column("v", c.type, c.value_class, false)};
      auto check = check_import_rows(source_of({"v"}, {{c.cell}}), columns, {MappingEntry::source(0)}, engine);
      ASSERT_TRUE(check);
      // The NUL message applies on PostgreSQL and to marked cases alone. A number or a yes/no with
      // a NUL in it is not marked, since its form is refused on every engine with its own message.
      const std::optional<std::string> refused =
          c.nul && engine == core::EngineKind::Postgres ? "PostgreSQL text cannot hold a NUL character" : c.refused;
      if (refused) {
        ASSERT_EQ(check->problems.size(), 1u) << c.cell.text;
        EXPECT_EQ(import_problem_text(check->problems[0]), "Row 1, v: " + *refused) << c.cell.text;
        EXPECT_TRUE(check->rows.empty());
      } else {
        // problems[0] is read when the expectation fails, that is when there is a first problem;
        // on success the streamed part is not evaluated.
        EXPECT_TRUE(check->problems.empty()) << c.cell.text << ": " << import_problem_text(check->problems[0]);
        // A text that begins with NUL goes on in its marked form.
        EXPECT_EQ(rows_of(check->rows), (std::vector<MappedRow>{{{"v", core::marked_text(c.cell.text)}}})) << c.cell.text;
      }
    }
  }

  // In a binary column every text is written, NUL bytes and all.
  const std::vector<ImportColumn> raw = {column("raw", "bytea", ValueClass::Other)};
  // The same NUL text that a PostgreSQL text column refuses passes here as 61 00 62, and an empty
  // text becomes an empty binary value instead of NULL.
  const SharedImportSource source = source_of({"raw"}, {{Cell::of_text(std::string("a\0b", 3))}, {Cell::of_text("")}});
  auto check = check_import_rows(source, raw, {MappingEntry::source(0)}, core::EngineKind::Postgres);
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->problems.empty());
  EXPECT_EQ(rows_of(check->rows), (std::vector<MappedRow>{{{"raw", binary("610062")}}, {{"raw", binary("")}}}));
}

// The check tells short texts of the everyday forms by their bytes
// together; whatever it lets through that way must be what the cell check
// lets through, for a text alone in its row, at the row's end after a
// longer cell, and at its start before one.
TEST(ImportRowCheckTest, ShortTextsGetTheCellChecksVerdictWhereverTheySitInTheirRow) {
  using core::ValueClass;
  // Words and numbers chosen near the edges: one letter too few or too many, a NUL after a valid
  // word, and digits and decimals of eight and nine bytes.
  std::vector<std::string> texts = {"true", "false", "TRUE", "True", "truee", "fals", "falsee", "t", "f",
                                    "0",    "00",    "0.5",  "00.5", "10.25", "12345678", "123456789",
                                    "1234567.", ".1234567", "1234.5678", "0.123456", "99999999",
                                    std::string("true\0", 5), std::string("false\0", 6), std::string("12\0", 3)};
  // Every text of up to four bytes over these, and longer ones drawn from them.
  const std::string alphabet("019.-e t\0", 9);
  std::vector<std::string> level = {""};
  // Every round adds one character to each text of the round before, which gives 9 + 81 + 729 +
  // 6561 = 7380 texts.
  for (int size = 1; size <= 4; ++size) {
    std::vector<std::string> longer;
    for (const std::string& text : level) {
      for (const char c : alphabet) longer.push_back(text + c);
    }
    // The texts have to be copied before the next line moves `longer` away.
    texts.insert(texts.end(), longer.begin(), longer.end());
    level = std::move(longer);
  }
  // With a fixed seed the standard defines the generator's numbers, so each run draws the same
  // texts and a failure can be repeated. Using % instead of a library distribution keeps that true
  // on every standard library.
  std::mt19937 draw(7);
  for (int i = 0; i < 20000; ++i) {
    // Lengths from 5 to 9 bytes, carrying on where the complete list above ends.
    std::string text(5 + draw() % 5, ' ');
    for (char& c : text) c = alphabet[draw() % (alphabet.size() - 1)];  // no NUL: it would start some
    texts.push_back(std::move(text));
  }
  // A text that begins with NUL goes on marked, which other tests cover.
  std::erase_if(texts, [](const std::string& text) { return text.starts_with('\0'); });

  // Ten bytes, longer than any text in the list, and not mapped to a column. It is there to be
  // next to the tested text in the row, and its bytes must not influence the verdict.
  const std::string neighbour = "abcdefghij";
  for (const auto& [value_class, type] : {std::pair{ValueClass::Integer, "integer"},
                                          std::pair{ValueClass::Numeric, "numeric"},
                                          std::pair{ValueClass::Bool, "boolean"}}) {
    // The cell check is the measure here: the indexes of the texts it refuses, in order, are the
    // source rows that the row check has to skip.
    std::vector<std::uint64_t> refused;
    for (std::uint64_t i = 0; i < texts.size(); ++i) {
      if (core::validate_cell_text(value_class, texts[i])) refused.push_back(i);
    }
    for (const int place : {0, 1, 2}) {  // alone, last, first
      std::vector<core::ImportSourceRow> rows;
      for (const std::string& text : texts) {
        if (place == 0) rows.push_back({Cell::of_text(text)});
        if (place == 1) rows.push_back({Cell::of_text(neighbour), Cell::of_text(text)});
        if (place == 2) rows.push_back({Cell::of_text(text), Cell::of_text(neighbour)});
      }
      // Where the tested text lies in its row: second when the neighbour comes before it,
      // otherwise first.
      const std::uint32_t at = place == 1 ? 1 : 0;
      const std::vector<ImportColumn> columns = {column("v", type, value_class)};
      auto check = check_import_rows(source_of({"a", "b"}, std::move(rows)), columns, {MappingEntry::source(at)},
                                     core::EngineKind::Postgres);
      ASSERT_TRUE(check);
      // Comparing the complete list of skipped rows catches a text wrongly let through as well as
      // one wrongly refused. The problems would not do for this, since they stop at a hundred.
      EXPECT_EQ(check->rows.skipped, refused) << type << " at place " << place;
    }
  }
}

// NUL rows are found in the same pass as refused values, yet the refused
// values keep their places under the cap.
TEST(ImportRowCheckTest, RefusedValuesComeBeforeNulRowsUnderTheCap) {
  const std::vector<ImportColumn> columns = {column("n", "integer", core::ValueClass::Integer),
                                             column("t", "text")};
  const std::vector<MappingEntry> mapping = {MappingEntry::source(0), MappingEntry::source(1)};
  const std::string nul("\0", 1);
  // Source row 0 has a good number and a NUL, then come `refused` rows with both a bad number and
  // a NUL, then one more NUL row and a last row that is good. The first NUL is thus met before any
  // refused value.
  auto rows_with = [&](std::size_t refused) {
    std::vector<core::ImportSourceRow> rows = {{Cell::of_text("1"), Cell::of_text(nul)}};
    for (std::size_t i = 0; i < refused; ++i) rows.push_back({Cell::of_text("x"), Cell::of_text(nul)});
    rows.push_back({Cell::of_text("2"), Cell::of_text(nul)});
    rows.push_back({Cell::of_text("3"), Cell::of_text("ok")});
    return source_of({"n", "t"}, std::move(rows));
  };
  struct Case {
    std::size_t refused;
    std::size_t nul_problems;
    bool truncated;
  };
  // The cap is 100. With 98 refused values both NUL rows still fit, so nothing is cut; with 99
  // there is room for one of them; with 100 there is none, although the first NUL row comes before
  // all the refused ones.
  for (const Case& c : {Case{0, 2, false}, Case{98, 2, false}, Case{99, 1, true}, Case{100, 0, true}}) {
    auto check = check_import_rows(rows_with(c.refused), columns, mapping, core::EngineKind::Postgres);
    ASSERT_TRUE(check);
    // The good row is the last, behind one NUL row, the refused ones and another NUL row, so its
    // index is `refused` + 2. NUL rows are kept out even when their problem no longer fits under
    // the cap.
    EXPECT_EQ(source_rows_of(check->rows), (std::vector<std::uint64_t>{c.refused + 2})) << c.refused;
    ASSERT_EQ(check->problems.size(), c.refused + c.nul_problems) << c.refused;
    EXPECT_EQ(check->truncated, c.truncated) << c.refused;
    for (std::size_t i = 0; i < check->problems.size(); ++i) {
      // Refused values fill the first places of the list, and the NUL rows come after them. A row
      // with both faults is reported once, for its number.
      const bool nul_row = i >= c.refused;
      EXPECT_EQ(check->problems[i].message, nul_row ? "PostgreSQL text cannot hold a NUL character" : "Use a whole number");
      // Refused value i is on source row i + 1, shown as i + 2. The first NUL problem is on row 1
      // and the second on the row after the refused ones: with 98 of them, row 100.
      EXPECT_EQ(check->problems[i].row, nul_row ? (i == c.refused ? 1 : c.refused + 2) : i + 2);
    }
  }
}

}  // namespace
}  // namespace vesk::engine
