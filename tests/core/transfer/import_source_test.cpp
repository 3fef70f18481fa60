/*
 * Runs read_import_source over small CSV and JSON sources and checks the headers, cells, notes and
 * refusals it returns. File bytes are first decoded to UTF-8, then split into records, and each
 * field becomes a text, null or absent cell; text sources go in through read_text. The options
 * decide the header, separator, null text and escapes, and the reader may change them itself when
 * it finds an old export. Refusals come back as errors in the Result, with messages checked word
 * for word where they are fixed.
 */
#include "core/transfer/import/import_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::core {
namespace {

using namespace std::string_literals;
using Cell = ImportSourceCell;

ImportParseOptions csv_options(bool header = true) {
  ImportParseOptions o;
  o.header = header;
  return o;
}

Result<ParsedImportSource> read_text(std::string text, ExportFormat format = ExportFormat::Csv,
                                     ImportParseOptions options = csv_options()) {
  return read_import_source(ImportSource::text(std::move(text)), format, options);
}

// Goes in as a file, so the bytes pass through byte order mark detection and decoding, with the
// given encoding used when there is no mark.
Result<ParsedImportSource> read_bytes(std::string bytes, ImportEncoding encoding, ExportFormat format = ExportFormat::Csv) {
  ImportParseOptions options = csv_options();
  options.encoding = encoding;
  return read_import_source(ImportSource::file(std::move(bytes)), format, options);
}

TEST(ImportSourceTest, DecodingBytes) {
  // FF FE wins over the chosen encoding and says so.
  Result<ParsedImportSource> utf16 = read_bytes("\xFF\xFE" "a\0,\0b\0\n\0" "1\0,\0\xE9\0"s, ImportEncoding::Utf8);
  ASSERT_TRUE(utf16) << utf16.error().message;
  EXPECT_EQ(utf16->headers, (std::vector<std::string>{"a", "b"}));
  // The two bytes E9 00 are U+00E9 in little-endian UTF-16, which is C3 A9 in UTF-8. Cells hold
  // UTF-8 whatever the file used.
  EXPECT_EQ(utf16->rows[0][1], Cell::of_text("\xC3\xA9"));
  EXPECT_EQ(utf16->detected_encoding, DetectedEncoding::Utf16);
  EXPECT_EQ(utf16->notes, (std::vector<ImportNote>{
                              {"The file starts with a byte order mark, so it is read as UTF-16.", "byteOrderMark"}}));

  // FE FF marks big-endian order. 00 61 is "a", and the surrogate pair D83D DE00 joins to U+1F600,
  // the four bytes F0 9F 98 80. The mark agrees with the chosen UTF-16, so no note is added.
  Result<ParsedImportSource> big_endian = read_bytes("\xFE\xFF\0a\xD8\x3D\xDE\x00"s, ImportEncoding::Utf16);
  ASSERT_TRUE(big_endian) << big_endian.error().message;
  EXPECT_EQ(big_endian->headers, (std::vector<std::string>{"a\xF0\x9F\x98\x80"}));
  EXPECT_TRUE(big_endian->notes.empty());

  Result<ParsedImportSource> latin1 = read_bytes("n\n\xE9\n", ImportEncoding::Latin1);
  ASSERT_TRUE(latin1);
  EXPECT_EQ(latin1->rows[0][0], Cell::of_text("\xC3\xA9"));
  EXPECT_FALSE(latin1->detected_encoding);

  // The mark wins over Latin-1 and is removed; left in, its three bytes would become part of the
  // first header's name.
  Result<ParsedImportSource> utf8_bom = read_bytes("\xEF\xBB\xBFn\nx\n", ImportEncoding::Latin1);
  ASSERT_TRUE(utf8_bom);
  EXPECT_EQ(utf8_bom->headers, (std::vector<std::string>{"n"}));
  EXPECT_EQ(utf8_bom->detected_encoding, DetectedEncoding::Utf8);
  EXPECT_EQ(utf8_bom->notes[0].message, "The file starts with a byte order mark, so it is read as UTF-8.");

  // Offsets count from 0: in the second case n, the line feed, a and b come first, so the bad byte
  // is 4. After a mark the message gives no offset and does not suggest another encoding. The
  // UTF-16 cases are an odd byte after the mark, a low surrogate alone, and a high surrogate
  // followed by n. Without a mark the units are little-endian: read the other way round, 00 DC
  // would be a valid character.
  const struct {
    std::string bytes;
    ImportEncoding encoding;
    const char* message;
  } failures[] = {
      {"\xEF\xBB\xBFn\n\xFF\n", ImportEncoding::Utf8, "The file is not valid UTF-8"},
      {"n\nab\xC3(\n", ImportEncoding::Utf8, "The file is not valid UTF-8 (byte 4). Choose another encoding."},
      // Past a run of ASCII longer than eight bytes the offset still counts every byte.
      {"name,note\nabcdefgh\xFF\n", ImportEncoding::Utf8,
       "The file is not valid UTF-8 (byte 18). Choose another encoding."},
      {"\xFF\xFEn\0x", ImportEncoding::Utf8, "The file is not valid UTF-16"},
      {"n\0\0\xDC"s, ImportEncoding::Utf16, "The file is not valid UTF-16"},
      {"n\0\0\xD8n\0"s, ImportEncoding::Utf16, "The file is not valid UTF-16"},
  };
  for (const auto& f : failures) {
    Result<ParsedImportSource> read = read_bytes(f.bytes, f.encoding);
    ASSERT_FALSE(read) << f.message;
    EXPECT_EQ(read.error().message, f.message);
  }
}

TEST(ImportSourceTest, CsvRecordsFieldsAndCells) {
  // Doubled quotes inside a quoted field give one quote, and a line break there is data, kept as
  // CR LF. The CR LF at the end closes the record without starting an empty one.
  Result<ParsedImportSource> crlf = read_text("a,b\r\n\"x \"\"q\"\"\",\"1\r\n2\"\r\n");
  ASSERT_TRUE(crlf) << crlf.error().message;
  EXPECT_EQ(crlf->headers, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(crlf->rows.size(), 1u);
  EXPECT_EQ(crlf->rows[0], (ImportSourceRow{Cell::of_text("x \"q\""), Cell::of_text("1\r\n2")}));

  // Null text is matched only on unquoted fields, so \N is null but the quoted "\N" stays text.
  // The empty field is null through empty_is_null, and the doubled backslash before x becomes one.
  ImportParseOptions nulls = csv_options();
  nulls.null_text = "\\N";
  nulls.empty_is_null = true;
  nulls.unescape_backslash = true;
  Result<ParsedImportSource> cells = read_text("a,b,c,d\n\\N,\"\\N\",,\\\\x\n", ExportFormat::Csv, nulls);
  ASSERT_TRUE(cells) << cells.error().message;
  EXPECT_EQ(cells->rows[0], (ImportSourceRow{Cell::null(), Cell::of_text("\\N"), Cell::null(), Cell::of_text("\\x")}));

  // An empty line inside the text is a record of one empty field.
  Result<ParsedImportSource> blank = read_text("a\n\nb\n");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->rows, (std::vector<ImportSourceRow>{{Cell::of_text("")}, {Cell::of_text("b")}}));

  // Without a header row the columns get numbered names and the first line stays a data row. The
  // separator may take more than one byte in UTF-8.
  ImportParseOptions unicode = csv_options(false);
  unicode.delimiter = U'\u00A7';
  // The copyright sign shares its first byte with the section sign.
  Result<ParsedImportSource> section = read_text("x\u00A9\u00A7y", ExportFormat::Csv, unicode);
  ASSERT_TRUE(section) << section.error().message;
  EXPECT_EQ(section->headers, (std::vector<std::string>{"column 1", "column 2"}));
  EXPECT_EQ(section->rows[0], (ImportSourceRow{Cell::of_text("x\u00A9"), Cell::of_text("y")}));
}

TEST(ImportSourceTest, CsvRefusals) {
  ImportParseOptions quote_delimiter = csv_options();
  quote_delimiter.delimiter = U'"';
  // Row numbers count the header as row 1, so the short record "3" in the third line is row 3.
  // Every record must have as many fields as the first. An empty source has its own message
  // depending on whether a header was expected.
  const struct {
    std::string text;
    ImportParseOptions options;
    const char* message;
  } cases[] = {
      {"ab\"c,d\n", csv_options(), "CSV row 1: unexpected quote"},
      {"\"ab\"c,d\n", csv_options(), "CSV row 1: text after closing quote"},
      {"a,b\n1,2\nx,\"y\" \n", csv_options(), "CSV row 3: text after closing quote"},
      {"a\n\"open", csv_options(), "A CSV quote is not closed"},
      {"", csv_options(), "The source has no header row"},
      {"", csv_options(false), "The source has no rows"},
      {"a,,b\n", csv_options(), "CSV headers must be nonempty and unique"},
      {"a,a\n", csv_options(), "CSV headers must be nonempty and unique"},
      {"x,y\nz\n", csv_options(false), "CSV row 2 has 1 fields; expected 2"},
      {"a,b\n1,2\n3\n", csv_options(), "CSV row 3 has 1 fields; expected 2"},
      {"a\n", quote_delimiter, "Choose a different separator"},
      {std::string(257, 'h') + "\n", csv_options(), "The name of column 1 is longer than 256 characters"},
  };
  for (const auto& c : cases) {
    Result<ParsedImportSource> read = read_text(c.text, ExportFormat::Csv, c.options);
    ASSERT_FALSE(read) << c.message;
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_EQ(read.error().kind, ErrorKind::Other);
  }
}

TEST(ImportSourceTest, JsonShapes) {
  // Headers are collected over all rows in the order first seen, so b, which only the second row
  // has, comes last. A key missing from a row gives an absent cell, while a JSON null gives a null
  // cell. Nested values are kept as JSON text without spaces, and 1.50 keeps its final zero.
  Result<ParsedImportSource> rows = read_text("[{\"a\": 1, \"n\": {\"x\": [true, 1.50]}}, {\"b\": null, \"a\": \"s\"}]",
                                              ExportFormat::Json);
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(rows->headers, (std::vector<std::string>{"a", "n", "b"}));
  EXPECT_EQ(rows->rows[0], (ImportSourceRow{Cell::of_text("1"), Cell::of_text("{\"x\":[true,1.50]}"), Cell::absent()}));
  EXPECT_EQ(rows->rows[1], (ImportSourceRow{Cell::of_text("s"), Cell::absent(), Cell::null()}));

  // An empty array is a valid source with no columns, where an empty CSV text is refused.
  Result<ParsedImportSource> empty = read_text("[]", ExportFormat::Json);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->headers.empty() && empty->rows.empty());

  const struct {
    std::string text;
    ExportFormat format;
    const char* message;
  } cases[] = {
      {"{\"a\": 1}", ExportFormat::Json, "Use a JSON array of row objects"},
      {"[{\"a\": 1}, 2]", ExportFormat::Json, "Every JSON row must be an object"},
      {"[\n{\"a\": 1},\n{\"a\" 2}]", ExportFormat::Json, "JSON line 3: "},
      {"select 1", ExportFormat::Sql, "Import supports CSV and JSON"},
  };
  for (const auto& c : cases) {
    Result<ParsedImportSource> read = read_text(c.text, c.format);
    ASSERT_FALSE(read) << c.message;
    // Only the start is compared, because the JSON syntax error goes on after the line number with
    // text this test does not fix.
    EXPECT_TRUE(read.error().message.starts_with(c.message)) << read.error().message;
  }
}

TEST(ImportSourceTest, LimitsLegacyAndSeparatorHints) {
  // These commas separate 20,000,002 empty fields, yet the message says 20,000,001, the first
  // count over the limit. The limit is also reported ahead of the empty header names, which would
  // be refused too.
  std::string wide(20000001, ',');
  Result<ParsedImportSource> too_many = read_text(std::move(wide));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message,
            "The file has 20,000,001 cells (rows times columns). An import takes up to 20,000,000.");
  EXPECT_EQ(too_many.error().hint, "Split the file and import the parts.");

  // Unquoted \N and doubled backslashes mark an old export. The reader then turns unescaping on
  // and empty_is_null off, overriding what was asked: the empty field stays empty text, and \N
  // stays the text \N because no null text is set.
  ImportParseOptions legacy = csv_options();
  legacy.auto_legacy = true;
  legacy.empty_is_null = true;
  Result<ParsedImportSource> old = read_text("a,b\n\\N,\n\\\\x,y\n", ExportFormat::Csv, legacy);
  ASSERT_TRUE(old) << old.error().message;
  EXPECT_TRUE(old->legacy);
  EXPECT_TRUE(old->options.unescape_backslash);
  EXPECT_FALSE(old->options.empty_is_null);
  EXPECT_EQ(old->notes[0].key, "legacy");
  EXPECT_EQ(old->rows[0], (ImportSourceRow{Cell::of_text("\\N"), Cell::of_text("")}));
  EXPECT_EQ(old->rows[1][0], Cell::of_text("\\x"));
  // Quoted fields are how the current exports write such texts.
  Result<ParsedImportSource> current = read_text("a,b\n\"\\N\",\n\"\\\\x\",y\n", ExportFormat::Csv, legacy);
  ASSERT_TRUE(current) << current.error().message;
  EXPECT_FALSE(current->legacy);
  EXPECT_EQ(current->rows[0], (ImportSourceRow{Cell::of_text("\\N"), Cell::null()}));
  EXPECT_EQ(current->rows[1][0], Cell::of_text("\\\\x"));

  // The header line is searched for other separators when it gives one column. In the first case
  // two semicolons beat one pipe; in the second, one of each, the pipe is suggested. This is only
  // a hint: the source is still read as one column.
  const struct {
    std::string text;
    std::optional<char32_t> suggested;
    const char* note;
  } hints[] = {
      {"a;b;c|d\n1\n", U';', "The file has one column. It may use a semicolon as its separator."},
      {"a;b|c\n1\n", U'|', "The file has one column. It may use a pipe as its separator."},
      {"a\tb\r\n1\n", U'\t', "The file has one column. It may use a tab as its separator."},
      {"ab\n1\n", std::nullopt, nullptr},
  };
  for (const auto& h : hints) {
    Result<ParsedImportSource> read = read_text(h.text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->suggested_delimiter, h.suggested) << h.text;
    if (h.note) {
      ASSERT_EQ(read->notes.size(), 1u);
      EXPECT_EQ(read->notes[0], (ImportNote{h.note, "delimiter"}));
    } else {
      EXPECT_TRUE(read->notes.empty());
    }
  }
  // 24 for each header, row and cell, and the bytes of the texts: a Null
  // cell adds its record only, however the rows are laid out.
  ImportParseOptions nulls = csv_options();
  nulls.null_text = "NULL";
  Result<ParsedImportSource> sized = read_text("a,bc\nxyz,NULL\n", ExportFormat::Csv, nulls);
  ASSERT_TRUE(sized);
  // The terms are header a, header bc, the row, the cell xyz and the null cell, 126 bytes in all.
  // The four letters of NULL are not counted, so putting 100 letters in that cell adds exactly
  // 100.
  EXPECT_EQ(sized->memory_size, 24u + 1 + 24 + 2 + 24 + (24 + 3) + 24);
  Result<ParsedImportSource> longer = read_text("a,bc\nxyz," + std::string(100, 'q') + "\n", ExportFormat::Csv, nulls);
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->memory_size, sized->memory_size + 100);
}

// A source that would hold more than its memory budget is refused, before
// its rows are made when its cells alone pass the budget, and never as a
// failure to read it.
TEST(ImportSourceTest, ASourceOverItsMemoryBudgetIsRefusedSayingSo) {
  constexpr std::uint64_t budget = 1'048'576;
  std::string many = "a,b\n";
  // The text is only about 80 KB, but each row counts 24 for itself and 25 for each of its two
  // cells: 74 times 20,000 is 1,480,000 bytes, over the 1,048,576 allowed. The wide source goes
  // over by the length of one text instead. Both fit in four times the budget, so nothing else in
  // them is refused.
  for (int i = 0; i < 20'000; ++i) many += "1,2\n";
  std::string wide = "a,b\n1," + std::string(1'100'000, 'w') + "\n";
  for (const std::string* text : {&many, &wide}) {
    auto read = read_import_source(ImportSource::text(*text), ExportFormat::Csv, {}, budget);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message.starts_with("The file would take about ")) << read.error().message;
    EXPECT_TRUE(read.error().message.ends_with(" MiB in memory. An import holds up to 1 MiB.")) << read.error().message;
    EXPECT_EQ(read.error().hint, "Split the file and import the parts.");
    EXPECT_TRUE(read_import_source(ImportSource::text(*text), ExportFormat::Csv, {}, 4 * budget));
  }
}

TEST(ImportSourceTest, SharedHelpers) {
  EXPECT_EQ(truncate_with_ellipsis("abc", 3), "abc");
  // The limit counts characters, not bytes: of three two-byte letters two are kept. The ellipsis
  // comes on top of the limit, while a text of exactly the limit is left as it is.
  EXPECT_EQ(truncate_with_ellipsis("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
  const ImportProblem problem = no_rows_to_import_error("file.csv");
  EXPECT_EQ(problem.message, "There are no rows to import");
  EXPECT_EQ(problem.text, "file.csv");
  EXPECT_FALSE(problem.row);
}

}  // namespace
}  // namespace vesk::core
