// The row check of an import: how each source cell becomes the value written
// (binary input forms, absent cells against NULL), which values are refused
// and on which row and column, the problem cap, and PostgreSQL's NUL rule.

#include "engine/transfer/import_row_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dialect/cell_texts.h"

namespace vesk::engine {
namespace {

using Cell = core::ImportSourceCell;

ImportColumn column(std::string name, std::string type, core::ValueClass value_class = core::ValueClass::Text,
                    bool nullable = true) {
  return ImportColumn{std::move(name), std::move(type), std::nullopt, false, nullable, value_class};
}

ImportSource source_of(std::vector<std::string> headers, std::vector<core::ImportSourceRow> rows) {
  ImportSource source;
  source.headers = std::move(headers);
  source.rows = std::move(rows);
  return source;
}

std::string binary(std::string_view digits) { return std::string(core::binary_cell_prefix) + std::string(digits); }

TEST(ImportRowCheckTest, BinaryColumnsTakeEachInputFormAsTheBinaryCellText) {
  struct Case {
    std::string input;
    std::string digits;
  };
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
    auto row = map_source_row({Cell::of_text(c.input)}, 0, columns, {MappingEntry::source(0)});
    ASSERT_TRUE(row) << c.input << ": " << row.error().message;
    ASSERT_EQ(row->size(), 1u);
    EXPECT_EQ((*row)[0].value, binary(c.digits)) << c.input;
  }
}

TEST(ImportRowCheckTest, AbsentCellsLeaveTheColumnToTheTableWhileNullWritesNull) {
  const std::vector<ImportColumn> columns = {column("a", "text"), column("b", "text"), column("c", "text"),
                                             column("g", "text")};
  std::vector<ImportColumn> with_generated = columns;
  with_generated[3].generated = true;
  const std::vector<MappingEntry> mapping = {MappingEntry::source(0), MappingEntry::source(1), MappingEntry::null(),
                                             MappingEntry::source(1)};
  // A JSON row without the key, and a short CSV row, read alike.
  const ImportSource source = source_of({"x", "y"}, {{Cell::of_text("1"), Cell::absent()}, {Cell::null()}});
  auto check = check_import_rows(source, with_generated, mapping, core::EngineKind::Sqlite);
  ASSERT_TRUE(check) << check.error().message;
  ASSERT_EQ(check->rows.size(), 2u);
  EXPECT_EQ(check->rows[0], (MappedRow{{"a", "1"}, {"c", std::nullopt}}));
  EXPECT_EQ(check->rows[1], (MappedRow{{"a", std::nullopt}, {"c", std::nullopt}}));
  EXPECT_EQ(check->row_numbers, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_TRUE(check->problems.empty());
  EXPECT_FALSE(check->truncated);
}

TEST(ImportRowCheckTest, RefusedValuesBecomeProblemsOnTheirRowAndColumn) {
  const std::vector<ImportColumn> columns = {column("id", "integer", core::ValueClass::Integer, false),
                                             column("name", "text")};
  const std::vector<MappingEntry> mapping = {MappingEntry::source(0), MappingEntry::source(1)};
  const ImportSource source = source_of({"id", "name"}, {{Cell::of_text("1"), Cell::of_text("a")},
                                                         {Cell::of_text("x"), Cell::of_text("b")},
                                                         {Cell::null(), Cell::of_text("c")},
                                                         {Cell::of_text("4"), Cell::of_text("d")}});
  auto check = check_import_rows(source, columns, mapping, core::EngineKind::Postgres);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->row_numbers, (std::vector<std::uint64_t>{0, 3}));
  ASSERT_EQ(check->problems.size(), 2u);
  EXPECT_EQ(import_problem_text(check->problems[0]), "Row 2, id: Use a whole number");
  EXPECT_EQ(import_problem_text(check->problems[1]), "Row 3, id: This field needs a value");
  EXPECT_FALSE(check->problems[0].warning);

  // The one-row mapping's own error names the row and column.
  auto one = map_source_row(source.rows[1], 6, columns, mapping);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "Row 7, id: Use a whole number");
  auto all = map_source_rows(source.rows, columns, mapping);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "Row 2, id: Use a whole number");
}

TEST(ImportRowCheckTest, OnlyAHundredProblemsAreKeptAndNoFailingRowIsWritten) {
  const std::vector<ImportColumn> columns = {column("n", "integer", core::ValueClass::Integer)};
  std::vector<core::ImportSourceRow> rows;
  for (int i = 0; i < 160; ++i) rows.push_back({Cell::of_text(i % 16 == 0 ? std::to_string(i) : "bad")});
  auto check = check_import_rows(source_of({"n"}, std::move(rows)), columns, {MappingEntry::source(0)},
                                 core::EngineKind::Postgres);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->rows.size(), 10u);
  EXPECT_EQ(check->problems.size(), 100u);
  EXPECT_TRUE(check->truncated);
  EXPECT_EQ(check->problems.back().row, 107u);
}

TEST(ImportRowCheckTest, NulTextIsRefusedOnPostgresOnly) {
  const std::vector<ImportColumn> columns = {column("a", "text"), column("b", "text"), column("raw", "bytea")};
  const std::vector<MappingEntry> mapping = {MappingEntry::source(0), MappingEntry::source(1), MappingEntry::source(1)};
  const std::string nul("x\0y", 3);
  const ImportSource source = source_of({"a", "b"}, {{Cell::of_text("ok"), Cell::of_text("fine")},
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
    EXPECT_EQ(check->row_numbers.back(), 2u);
  }
}

TEST(ImportRowCheckTest, AMappingThatDoesNotFitIsAnErrorOfTheWholeCheck) {
  const ImportSource source = source_of({"a"}, {{Cell::of_text("1")}});
  const std::vector<ImportColumn> columns = {column("a", "text")};
  auto short_mapping = check_import_rows(source, columns, {}, core::EngineKind::Sqlite);
  ASSERT_FALSE(short_mapping);
  EXPECT_EQ(short_mapping.error().message, "Column mapping does not match the table");
  auto past_headers = check_import_rows(source, columns, {MappingEntry::source(1)}, core::EngineKind::Sqlite);
  ASSERT_FALSE(past_headers);
  EXPECT_EQ(past_headers.error().message, "A mapped source column is missing");
}

}  // namespace
}  // namespace vesk::engine
