/*
 * Checks that text rendered in chunks is the same as text rendered in one go, for each form an
 * export can take here. stitched sends all chunks through one ExportTextChunks in order and adds
 * close() at the end, because the renderer remembers between calls what it has already written.
 */
#include "engine/results/result_export.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

std::vector<core::Row> rows_of(std::size_t count) {
  std::vector<core::Row> rows;
  for (std::size_t i = 0; i < count; ++i) rows.push_back({std::to_string(i)});
  return rows;
}

// The chunks written one after another, as the export writes them.
std::string stitched(ExportTextChunks::Plan plan, const std::vector<std::vector<core::Row>>& chunks) {
  // One renderer serves all chunks; a new one for each would write the header again.
  ExportTextChunks renderer(std::move(plan));
  std::string out;
  for (const auto& chunk : chunks) out += renderer.render(chunk);
  // close() has to come last: it supplies what can only be written once no more rows follow, such
  // as the closing bracket of a JSON array.
  return out + renderer.close();
}

TEST(ExportTextChunksTest, OnlyTheFirstChunkCarriesTheHeaderAndByteOrderMark) {
  struct Case {
    ResultTextForm form;
    std::string delimiter;
    std::string expected;  // empty: the same as one chunk of every row
  };
  const Case cases[] = {
      {ResultTextForm::Csv, ",", "\xEF\xBB\xBF\"line\nbreak\"\n0\n1\n2\n"},
      {ResultTextForm::Csv, ";", "\xEF\xBB\xBF\"line\nbreak\"\n0\n1\n2\n"},
      {ResultTextForm::Tsv, "\t", "line\\nbreak\n0\n1\n2\n"},
      {ResultTextForm::Markdown, ",", "| line break |\n| --- |\n| 0 |\n| 1 |\n| 2 |\n"},
      {ResultTextForm::Insert, ",", ""},
  };
  for (const Case& c : cases) {
    // The line break in the column name shows how the forms differ: CSV quotes it, TSV escapes it
    // and Markdown puts a space. The byte order mark is asked for throughout, but only the CSV
    // texts begin with it.
    ExportTextChunks::Plan plan{
        .form = c.form, .delimiter = c.delimiter, .engine = core::EngineKind::MySql, .table = "t", .columns = {"line\nbreak"}};
    plan.options.bom = true;
    const std::string whole = stitched(plan, {rows_of(3)});
    // The same three rows, split as one, none and two; the empty chunk must leave no trace.
    EXPECT_EQ(stitched(plan, {rows_of(1), {}, {{"1"}, {"2"}}}), whole) << c.delimiter;
    if (!c.expected.empty()) { EXPECT_EQ(whole, c.expected) << c.delimiter; }
  }
}

TEST(ExportTextChunksTest, JsonChunksMakeOneArray) {
  const ExportTextChunks::Plan plan{.form = ResultTextForm::Json, .columns = {"n"}};
  EXPECT_EQ(stitched(plan, {{}}), "[\n\n]\n");
  const std::string two = "[\n  {\n    \"n\": \"0\"\n  },\n  {\n    \"n\": \"1\"\n  }\n]\n";
  EXPECT_EQ(stitched(plan, {rows_of(2)}), two);
  // Empty chunks before and between the rows must not bring in a stray comma.
  EXPECT_EQ(stitched(plan, {{}, {{"0"}}, {}, {{"1"}}}), two);
}

TEST(ExportTextChunksTest, TwelveThousandRowsInThreeChunksHaveOneHeader) {
  ExportTextChunks::Plan plan{.form = ResultTextForm::Csv, .columns = {"n"}};
  plan.options.bom = true;
  const auto rows = rows_of(12'000);
  std::vector<std::vector<core::Row>> chunks;
  // Three chunks from 12,000 rows hold only while export_chunk_rows lies between 4,000 and 5,999.
  // std::min keeps the last chunk inside the rows.
  for (std::size_t at = 0; at < rows.size(); at += export_chunk_rows) {
    chunks.emplace_back(rows.begin() + at, rows.begin() + std::min(rows.size(), at + export_chunk_rows));
  }
  ASSERT_EQ(chunks.size(), 3u);
  const std::string text = stitched(plan, chunks);
  // rfind gives the last match, so 0 means that the mark stands at the start and nowhere else.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF"), 0u);
  EXPECT_EQ(text.find("n\n", 1), 3u);
  // A second header would follow the line end of a row; the first one follows the mark, so it does
  // not match.
  EXPECT_EQ(text.find("\nn\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12'001);
}

}  // namespace
}  // namespace vesk::engine
