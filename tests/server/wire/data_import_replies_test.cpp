// The data import's draft, its reading options, and the mode, mapping,
// problem and review fields; mode and mapping read back as sent.

#include <gtest/gtest.h>

#include <utility>

#include "base/json/parse.h"
#include "server/params/read_params.h"
#include "server/wire/encode/reply_types.h"
#include "server/wire/data_import_replies.h"
#include "server/wire/reply_text.h"

namespace vesk::server {
namespace {

using test::reply_text;

// Checks a full draft and a nearly empty one. The first covers the three kinds of preview cell:
// text, null, and an absent cell, which is written as "missing".
TEST(ImportReplies, DraftWithPreviewCellsAndOptions) {
  using Cell = core::ImportSourceCell;
  core::ImportParseOptions options;
  options.delimiter = U';';
  // The option holds two characters, a backslash and an N. JSON escapes the backslash, so the raw
  // golden text shows two of them.
  options.null_text = "\\N";
  options.auto_legacy = true;  // never shown
  // Designated initialisers have to follow the order in which the members are declared, so a
  // reordered struct stops this from compiling. The delimiter in use, a semicolon, differs from
  // the suggested tab, which keeps the two fields from being confused.
  ImportDraftResult draft{
      .draft_id = 8,
      .conn = 1,
      .format = core::ExportFormat::Csv,
      .headers = {"id", "name", "note"},
      .preview = {{Cell::of_text("1"), Cell::null(), Cell::absent()}},
      .total_rows = 1,
      .options = options,
      .legacy = false,
      .detected_encoding = core::ImportEncoding::Utf16,
      .suggested_delimiter = U'\t',
      .warnings = {{"The file began with a byte order mark.", "byteOrderMark"}},
      .file_bytes = 42,
  };
  // Warnings are built with the message first but written with "code" first; the key order is that
  // of the wire, not of the struct.
  EXPECT_EQ(reply_text(draft),
            R"({"draftId":8,"conn":1,"format":"csv","headers":["id","name","note"],)"
            R"("preview":[[{"kind":"text","text":"1"},{"kind":"null"},{"kind":"missing"}]],"totalRows":1,)"
            R"("options":{"delimiter":";","encoding":"utf8","header":true,"nullText":"\\N",)"
            R"("unescapeBackslash":false,"emptyIsNull":false},"legacy":false,"detectedEncoding":"utf16",)"
            R"("suggestedDelimiter":"\t","warnings":[{"code":"byteOrderMark",)"
            R"("message":"The file began with a byte order mark."}],"fileBytes":42})");

  // Only the format is given, so the rest of the text shows the defaults: zeros, empty arrays, and
  // null for the encoding, delimiter and file size.
  ImportDraftResult bare{.format = core::ExportFormat::Json};
  // A delimiter outside ASCII is one code point here and two bytes in UTF-8. The text has to carry
  // the character itself, not an escape.
  bare.options.delimiter = U'\u00A7';  // "§"
  bare.options.encoding = core::ImportEncoding::Latin1;
  EXPECT_EQ(reply_text(bare),
            R"({"draftId":0,"conn":0,"format":"json","headers":[],"preview":[],"totalRows":0,)"
            R"("options":{"delimiter":"§","encoding":"latin1","header":true,"nullText":null,)"
            R"("unescapeBackslash":false,"emptyIsNull":false},"legacy":false,"detectedEncoding":null,)"
            R"("suggestedDelimiter":null,"warnings":[],"fileBytes":null})");
}

TEST(ImportReplies, ProblemsAndReview) {
  // The leading flag chooses the severity: false gives "error" and true, in the next check, gives
  // "warning". An empty text stays "" while missing members become null.
  EXPECT_EQ(reply_text(ImportProblemDto{false, std::nullopt, std::nullopt, "No rows to import.", std::nullopt, ""}),
            R"({"severity":"error","row":null,"column":null,"message":"No rows to import.","hint":null,"text":""})");
  EXPECT_EQ(reply_text(ImportProblemDto{true, 3, "age", "Not a number", "Fix it", "x"}),
            R"({"severity":"warning","row":3,"column":"age","message":"Not a number","hint":"Fix it","text":"x"})");
  // The outer list holds rows and the inner one cells. A cell without a value is written as null
  // and keeps its column name.
  const std::vector<std::vector<ImportReviewCellDto>> review{{{"id", "1"}, {"name", std::nullopt}}};
  EXPECT_EQ(reply_text(review), R"([[{"column":"id","value":"1"},{"column":"name","value":null}]])");
}

// Checks the text of a record, then parses and reads it back and compares the two. T needs an
// equality operator and support in read_nested. An ASSERT that fails returns from this helper
// only, so the calling test goes on with its next record.
template <class T>
void expect_reads_back(const T& written, const char* expected) {
  const std::string text = reply_text(written);
  EXPECT_EQ(text, expected);
  auto parsed = base::json::parse(text);
  ASSERT_TRUE(parsed) << text;
  // Moves the parsed value out, so it is spent after this; the messages below print the text
  // instead.
  const auto read = params::read_nested<T>(std::move(*parsed));
  ASSERT_TRUE(read) << text << ": " << read.error();
  EXPECT_EQ(*read, written) << text;
}

// Covers each kind these variants are sent with, since the "kind" tag alone tells the reader which
// alternative to build.
TEST(ImportReplies, ModesAndMappingsReadBack) {
  namespace mode = params::import_mode;
  namespace map = params::mapping;
  expect_reads_back(ImportModeDto{mode::Append{}}, R"({"kind":"append"})");
  // An upsert without columns still writes an empty array, and the reader accepts it.
  expect_reads_back(ImportModeDto{mode::Upsert{}}, R"({"kind":"upsert","columns":[]})");
  expect_reads_back(ImportModeDto{mode::Upsert{{"id", "tenant"}}}, R"({"kind":"upsert","columns":["id","tenant"]})");
  expect_reads_back(MappingDto{map::Default{}}, R"({"kind":"default"})");
  expect_reads_back(MappingDto{map::Null{}}, R"({"kind":"null"})");
  expect_reads_back(MappingDto{map::Source{2}}, R"({"kind":"source","column":2})");
}

}  // namespace
}  // namespace vesk::server
