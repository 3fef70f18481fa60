/*
 * Reads an import file into column names and rows of cells, in stages that each may refuse it.
 * Bytes are decoded to UTF-8, the cell count is estimated from the raw text, and only then is the
 * CSV or JSON parsed and measured exactly against the cell limit and the memory budget. A CSV may
 * be parsed twice, the first time just to learn whether an older export wrote it. The CSV splitter
 * finds where fields and records end, while the row collector it feeds decides what each field
 * means. Both formats end in the same table, where NULL, absent and empty text stay distinct.
 */
#include "core/transfer/import/import_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/json/stream_parser.hpp>
#include <limits>
#include <unordered_set>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "base/text/unicode_text.h"
#include "base/text/utf8.h"

namespace vesk::core {

namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// A comma goes before a digit when the digits left, itself included, are a multiple of three:
// 1234567 gets one with 6 left and one with 3 left, giving 1,234,567. The test on i keeps 123456
// from starting with a comma.
std::string group_thousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string utf8_of(char32_t c) { return base::from_code_points(std::u32string_view(&c, 1)); }

// Writes one code point as UTF-8, six bits to each trailing byte: U+00E9 becomes C3 A9. The value
// is not checked here; callers pass single bytes or code points whose surrogates were already
// paired.
void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string byte_order_mark_note(std::string_view encoding) {
  return fmt::format("The file starts with a byte order mark, so it is read as {}.", encoding);
}

struct Decoded {
  // None when the bytes from `skipped` on are already the text: a valid
  // UTF-8 file is read where it lies, not copied beside itself.
  std::optional<std::string> text;
  // Counts source bytes, and matters only when `text` is none: 3 after a UTF-8 mark, otherwise 0.
  std::size_t skipped = 0;
  // Set by a byte order mark alone; a chosen encoding that was simply followed leaves it empty.
  std::optional<DetectedEncoding> detected;
  std::vector<ImportNote> notes;
};

// A byte order mark wins over the chosen encoding, and a note is added when the two differ.
// Without a mark the chosen encoding is followed.
Result<Decoded> decode_source(std::string_view bytes, ImportEncoding encoding) {
  Decoded out;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
    // The first byte tells the byte order: FF FE is little-endian, FE FF big-endian. The mark
    // itself is cut off before decoding.
    Result<std::string> text = decode_utf16(bytes.substr(2), at(0) == 0xFF);
    if (!text) return fail(std::move(text.error()));
    out.text = std::move(*text);
    out.detected = DetectedEncoding::Utf16;
    if (encoding != ImportEncoding::Utf16) out.notes.push_back({byte_order_mark_note("UTF-16"), "byteOrderMark"});
    return out;
  }
  if (bytes.size() > 2 && bytes.starts_with(utf8_bom)) {
    const std::string_view rest = bytes.substr(3);
    if (!base::is_valid_utf8(rest)) return fail(VeskError::other("The file is not valid UTF-8"));
    out.skipped = utf8_bom.size();
    out.detected = DetectedEncoding::Utf8;
    if (encoding != ImportEncoding::Utf8) out.notes.push_back({byte_order_mark_note("UTF-8"), "byteOrderMark"});
    return out;
  }
  switch (encoding) {
    case ImportEncoding::Utf8:
      // Checked here because the bytes are then used in place as the text, with no decoding step
      // that would find a bad one.
      if (const auto bad = base::first_invalid_utf8_byte(bytes)) {
        return fail(VeskError::other(
            fmt::format("The file is not valid UTF-8 (byte {}). Choose another encoding.", *bad)));
      }
      return out;
    case ImportEncoding::Utf16: {
      // With no mark to tell the byte order, little-endian is assumed.
      Result<std::string> text = decode_utf16(bytes, true);
      if (!text) return fail(std::move(text.error()));
      out.text = std::move(*text);
      return out;
    }
    case ImportEncoding::Latin1:
      out.text.emplace();
      // Each byte is one code point up to U+00FF and takes one or two bytes in UTF-8. The reserve
      // leaves room for one in eight taking two; beyond that the string grows.
      out.text->reserve(bytes.size() + bytes.size() / 8);
      // The cast to unsigned matters where char is signed: byte E9 would otherwise turn into a
      // huge code point.
      for (char c : bytes) append_code_point(*out.text, static_cast<unsigned char>(c));
      return out;
  }
  return out;
}

// A cheap count made before any row exists. In CSV each record has one field more than it has
// delimiters, and its line end makes up for that: "a,b\n1,2\n" has two commas and two line feeds,
// so 4, header included. Other formats count colons, one for each member. Signs inside quoted text
// count too, so this is an estimate.
std::uint64_t estimate_cells(std::string_view text, ExportFormat format, char32_t delimiter) {
  if (format != ExportFormat::Csv) return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), ':'));
  std::uint64_t count = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (delimiter < 0x80) {
    // A line feed as delimiter was already counted above and must not count twice.
    if (delimiter != U'\n') count += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), static_cast<char>(delimiter)));
    return count;
  }
  // A delimiter beyond ASCII is several bytes long, so its whole encoding is searched for.
  const std::string encoded = utf8_of(delimiter);
  for (std::size_t pos = text.find(encoded); pos != std::string_view::npos; pos = text.find(encoded, pos + encoded.size())) {
    ++count;
  }
  return count;
}

// ---- CSV ----

// Where the splitter writes: each field's text straight into the row being
// built, so no record of strings stands between the text and the rows.
struct CsvRows {
  // parse_csv fills these members by position, so their order matters. The options and the table
  // are references and must outlive the splitting.
  const ImportParseOptions& options;
  bool first_is_header = false;
  ImportSourceTable& table;
  ImportSourceRowBuilder row;
  // Finished records, the header included. Zero together with `first_is_header` means the header
  // is being read.
  std::size_t records = 0;
  bool quoted = false;  // the open field was quoted
  // Set when a data field written bare is one an older export wrote for
  // NULL or for a text that began with a backslash; null when not asked.
  bool* older_export_field = nullptr;

  std::string& field() { return row.text(); }
  bool field_empty() const { return row.open_text().empty(); }
  // Tells a last line without a line end from nothing at all. A closing `""` has no text but was
  // quoted, so it still counts as a record.
  bool record_empty() const { return row.size() == 0 && field_empty() && !quoted; }

  void end_field() {
    // Column names are kept as written; only data fields are read as cells.
    const bool cell = !(first_is_header && records == 0);
    const std::string_view text = row.open_text();
    // The literals are a backslash with N, and two backslashes.
    if (older_export_field && cell && !quoted && (text == "\\N" || text.starts_with("\\\\"))) {
      *older_export_field = true;
    }
    // Quoting protects a field from being read as NULL: with `empty_is_null` a bare empty field is
    // NULL, while `""` is empty text.
    if (cell && !quoted && ((options.null_text && text == *options.null_text) || (text.empty() && options.empty_is_null))) {
      row.end_without_text(ImportSourceCell::Kind::Null);
    } else {
      // Takes off one of two leading backslashes, so \\N becomes the text \N. The NULL test ran on
      // the text as written, so the result is not taken for NULL.
      if (cell && options.unescape_backslash && text.starts_with("\\\\")) row.drop_open_prefix(1);
      row.end_text();
    }
    // Cleared for the next field, which otherwise would count as quoted and never be read as NULL.
    quoted = false;
  }

  void end_record() {
    // Closes the last field while `records` still has its old value, by which end_field recognises
    // the header.
    end_field();
    ImportSourceRow made = row.finish();
    if (first_is_header && records == 0) {
      // The names are copied out, since the cells are views and the row they come from ends with
      // this call.
      for (const ImportSourceCellView cell : made) table.headers.emplace_back(cell.text);
    } else {
      table.rows.push_back(std::move(made));
    }
    ++records;
  }
};

// Walks the text once in three states: in a bare field, inside quotes, and just after a closing
// quote. Returns an error, or none once all the text is split. The field x""y in quotes comes out
// as x"y, and a line break inside quotes is plain text.
std::optional<VeskError> split_csv(std::string_view text, char32_t delimiter, CsvRows& out) {
  const std::string delim = utf8_of(delimiter);
  // The bytes that can end a run of plain field text outside quotes. The
  // delimiter's first byte may also start a longer character that is plain
  // text, which the full comparison below tells apart.
  // A table of them: the scan looks at each byte once (a search for any of
  // several bytes looks each byte up in the set).
  std::array<bool, 256> stops{};
  for (const char c : {delim.front(), '\n', '\r', '"'}) stops[static_cast<unsigned char>(c)] = true;
  const auto next_stop = [&](std::size_t from) {
    while (from < text.size() && !stops[static_cast<unsigned char>(text[from])]) ++from;
    return from;
  };
  bool in_quotes = false;
  // After a closing quote only a delimiter, a line end or the end of the text may follow.
  bool after_close = false;
  // Counts records, not lines, from 1 and with the header, so line breaks inside quotes do not
  // shift it.
  const auto row_number = [&] { return out.records + 1; };
  const auto end_field = [&] {
    out.end_field();
    after_close = false;
  };
  const auto end_record = [&] {
    out.end_record();
    after_close = false;
  };
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    if (in_quotes) {
      // With no further quote, find gives its largest value and min turns that into the end of the
      // text. The rest is taken over, and the unclosed quote is reported after the loop.
      const std::size_t quote = std::min(text.find('"', pos), n);
      out.field().append(text, pos, quote - pos);
      pos = quote;
      if (pos == n) break;
      // A doubled quote stands for one and keeps the field open. A quote that is the last byte can
      // only close.
      if (pos + 1 < n && text[pos + 1] == '"') {
        out.field().push_back('"');
        pos += 2;
      } else {
        in_quotes = false;
        after_close = true;
        ++pos;
      }
      continue;
    }
    const std::size_t stop = next_stop(pos);
    if (stop > pos) {
      if (after_close) return VeskError::other(fmt::format("CSV row {}: text after closing quote", row_number()));
      // Copies a whole run at once and goes round again, so the byte that stopped it is handled
      // below with `pos` on it.
      out.field().append(text, pos, stop - pos);
      pos = stop;
      continue;
    }
    const char c = text[pos];
    // Compared in full: with U+00A7 (C2 A7) as delimiter, the C2 of U+00A9 (C2 A9) also stops the
    // scan but does not match, and falls through to be kept as text.
    if (text.compare(pos, delim.size(), delim) == 0) {
      end_field();
      pos += delim.size();
      continue;
    }
    if (c == '\n') {
      // A blank line also ends a record, one holding a single empty field.
      end_record();
      ++pos;
      continue;
    }
    if (c == '\r') {
      end_record();
      ++pos;
      // CR LF is one line end; without this step the LF would end a second, empty record.
      if (pos < n && text[pos] == '\n') ++pos;
      continue;
    }
    if (after_close) return VeskError::other(fmt::format("CSV row {}: text after closing quote", row_number()));
    if (c == '"') {
      // A quote may only open a field. In ab"c it comes after text and is refused.
      if (!out.field_empty() || out.quoted) {
        return VeskError::other(fmt::format("CSV row {}: unexpected quote", row_number()));
      }
      out.quoted = true;
      in_quotes = true;
      ++pos;
      continue;
    }
    // The delimiter's first byte starting another character.
    out.field().push_back(c);
    ++pos;
  }
  if (in_quotes) return VeskError::other("A CSV quote is not closed");
  // Ends a last record that has no line end. After a final line end nothing is open, so no extra
  // empty record is made.
  if (!out.record_empty()) end_record();
  return std::nullopt;
}

Result<ImportSourceTable> parse_csv(std::string_view text, const ImportParseOptions& options,
                                    bool* older_export_field = nullptr) {
  // The splitter tests for the delimiter before line ends and quotes, so one of these would hide
  // their meaning.
  if (options.delimiter == U'\n' || options.delimiter == U'\r' || options.delimiter == U'"') {
    return fail(VeskError::other("Choose a different separator"));
  }
  ImportSourceTable table;
  // A row for each line at most, so the rows are not moved as they grow.
  table.rows.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  CsvRows out{options, options.header, table, {}};
  out.older_export_field = older_export_field;
  if (std::optional<VeskError> error = split_csv(text, options.delimiter, out)) return fail(std::move(*error));
  // A header with no rows after it passes, as a table with names only.
  if (out.records == 0) {
    return fail(VeskError::other(options.header ? "The source has no header row" : "The source has no rows"));
  }
  const std::size_t first_data = options.header ? 1 : 0;
  if (!options.header) {
    std::size_t widest = 0;
    // Names are made up for the widest row, so without a header a narrower row fails the width
    // check below.
    for (const ImportSourceRow& row : table.rows) widest = std::max(widest, row.size());
    for (std::size_t i = 1; i <= widest; ++i) table.headers.push_back("column " + std::to_string(i));
  }
  // Holds views into the names, which do not change while it is in use.
  std::unordered_set<std::string_view> seen;
  for (const std::string& header : table.headers) {
    if (header.empty() || !seen.insert(header).second) {
      return fail(VeskError::other("CSV headers must be nonempty and unique"));
    }
  }
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    if (const std::size_t fields = table.rows[r].size(); fields != table.headers.size()) {
      // Numbered like the splitter's errors, from 1 with the header: after a header, r = 1 is row
      // 3 of the file.
      return fail(VeskError::other(
          fmt::format("CSV row {} has {} fields; expected {}", r + first_data + 1, fields, table.headers.size())));
    }
  }
  // Line breaks inside quotes were counted as rows in the reserve; this asks for the unused room
  // back.
  table.rows.shrink_to_fit();
  return table;
}

// ---- JSON ----

VeskError json_syntax_error(std::string_view text) {
  // Parses the refused text again, only to learn where and why it fails. The depth limit is set
  // here too, so nesting that is too deep is reported as such.
  boost::json::parse_options limits;
  limits.max_depth = base::json::kDefaultMaxDepth;
  boost::json::stream_parser parser({}, limits);
  boost::system::error_code error;
  std::size_t consumed = parser.write_some(text.data(), text.size(), error);
  if (!error) {
    // Text that merely stops too soon fails here and not in write_some, so the error is placed on
    // the last line.
    parser.finish(error);
    consumed = text.size();
  }
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(consumed), '\n');
  const std::string description = error ? error.message() : std::string("the text is not valid JSON");
  return VeskError::other(fmt::format("JSON line {}: {}", line, description));
}

// Goes over the items twice: first to gather the names in the order they first appear, then to
// give each row one cell for each name. From [{"a":1},{"b":null,"a":"x"}] come the columns a and
// b, and the rows "1", absent and "x", NULL. An empty array gives a table without columns or rows.
Result<ImportSourceTable> parse_json(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return fail(json_syntax_error(text));
  if (!parsed->is_array()) return fail(VeskError::other("Use a JSON array of row objects"));
  const base::json::Array& items = parsed->as_array();
  ImportSourceTable table;
  std::unordered_set<std::string_view> seen;
  for (const base::json::Value& item : items) {
    // Settled for all items in this pass, so the second pass may take each one as an object
    // unasked.
    if (!item.is_object()) return fail(VeskError::other("Every JSON row must be an object"));
    for (const base::json::Member& member : item.as_object()) {
      if (seen.insert(member.key()).second) table.headers.emplace_back(member.key());
    }
  }
  table.rows.reserve(items.size());
  ImportSourceRowBuilder row;
  for (const base::json::Value& item : items) {
    const base::json::Object& object = item.as_object();
    for (const std::string& header : table.headers) {
      const base::json::Value* value = object.find(header);
      if (!value) {
        // A missing member stays apart from a null one: it leaves the column out of that row.
        row.add_absent();
      } else if (value->is_null()) {
        row.add_null();
      } else if (value->is_string()) {
        row.add_text(value->as_string());
      } else {
        // Numbers, booleans, arrays and objects are kept as their JSON text.
        row.add_text(base::json::to_string(*value));
      }
    }
    table.rows.push_back(row.finish());
  }
  return table;
}

// ---- the reading ----

std::string_view delimiter_name(char32_t c) {
  switch (c) {
    case U',': return "a comma";
    case U';': return "a semicolon";
    case U'\t': return "a tab";
    case U'|': return "a pipe";
    default: return "another separator";
  }
}

std::optional<char32_t> suggest_delimiter(std::string_view text, char32_t current) {
  // Leading marks are taken off because the caller passes text that may still carry one.
  constexpr std::string_view feff = "\xEF\xBB\xBF";
  while (text.starts_with(feff)) text.remove_prefix(feff.size());
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::optional<char32_t> best;
  std::size_t best_count = 0;
  for (const char32_t candidate : {U',', U';', U'\t', U'|'}) {
    if (candidate == current) continue;
    const auto count = static_cast<std::size_t>(std::count(line.begin(), line.end(), static_cast<char>(candidate)));
    // On a tie the later candidate wins: in "a;b|c" both signs occur once, and the pipe is
    // suggested.
    if (count > 0 && (!best || count >= best_count)) {
      best = candidate;
      best_count = count;
    }
  }
  return best;
}

// Counted the same for every source however its rows are laid out, so the
// budget means one thing to the owner; the rows' own layout keeps what they
// really hold at or under it.
std::uint64_t memory_size_of(const ImportSourceTable& table) {
  // One record each for the names, the rows and the cells, plus all text: 2 columns and 3 full
  // rows make 2 + 3 + 6 = 11 records.
  std::uint64_t bytes = import_record_bytes * (table.headers.size() + table.rows.size());
  for (const std::string& header : table.headers) bytes += header.size();
  for (const ImportSourceRow& row : table.rows) bytes += import_record_bytes * row.size() + row.text_bytes();
  return bytes;
}

}  // namespace

// Expects bytes without their mark. An odd length or a surrogate without its partner fails the
// whole text; nothing is replaced.
Result<std::string> decode_utf16(std::string_view bytes, bool little_endian) {
  const auto invalid = [] { return VeskError::other("The file is not valid UTF-16"); };
  if (bytes.size() % 2 != 0) return fail(invalid());
  std::string out;
  // Only a first guess: ASCII text needs half of it, while other characters may take three bytes
  // for two and make the string grow.
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(little_endian ? (b << 8 | a) : (a << 8 | b));
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char16_t u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) return fail(invalid());
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return fail(invalid());
      const char16_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return fail(invalid());
      // Each half carries ten bits: D83D DE00 gives 10000 + F400 + 200 = U+1F600, all in hex.
      append_code_point(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
      // Steps over the low half, which would otherwise be met alone and refused.
      i += 2;
      continue;
    }
    append_code_point(out, u);
  }
  return out;
}

// Counts code points, not bytes, so no character is cut in two. The ellipsis comes on top of
// `max_chars`.
std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars) {
  const std::string_view kept = base::first_code_points(text, max_chars);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + "\xE2\x80\xA6";
}

VeskError import_memory_error(std::uint64_t bytes, std::uint64_t budget) {
  constexpr std::uint64_t mib = 1'048'576;
  // The need is rounded up and the budget down, so a file one byte over a budget of 256 MiB reads
  // as 257 against 256.
  return VeskError::other(fmt::format("The file would take about {} MiB in memory. An import holds up to {} MiB.",
                                      (bytes + mib - 1) / mib, budget / mib))
      .with_hint("Split the file and import the parts.");
}

VeskError import_file_too_large_error(std::uint64_t cells) {
  return VeskError::other(fmt::format("The file has {} cells (rows times columns). An import takes up to {}.",
                                      group_thousands(cells), group_thousands(import_max_cells)))
      .with_hint("Split the file and import the parts.");
}

ImportProblem no_rows_to_import_error(std::string text) {
  ImportProblem problem;
  problem.message = truncate_with_ellipsis("There are no rows to import", 300);
  problem.text = std::move(text);
  return problem;
}

Result<ImportSourceTable> parse_import_source(ExportFormat format, std::string_view text,
                                              const ImportParseOptions& options) {
  // Text that did not pass through decode_source may still start with the mark, which would become
  // part of the first name.
  if (text.size() > 2 && text.starts_with(utf8_bom)) text.remove_prefix(utf8_bom.size());
  // A row's texts come from the source's own text, no longer than it, so a
  // text within the rows' 32-bit offsets keeps every row within them.
  if (text.size() > ImportSourceRowBuilder::max_row_text_bytes) {
    return fail(VeskError::other("The source is too large to import"));
  }
  switch (format) {
    case ExportFormat::Sql: return fail(VeskError::other("Import supports CSV and JSON"));
    case ExportFormat::Json: return parse_json(text);
    case ExportFormat::Csv: return parse_csv(text, options);
  }
  return fail(VeskError::other("Import supports CSV and JSON"));
}

Result<ParsedImportSource> read_import_source(const ImportSource& source, ExportFormat format,
                                              const ImportParseOptions& options, std::uint64_t memory_budget) {
  ParsedImportSource parsed;
  parsed.options = options;
  // Declared out here because `text` may become a view into it and is used to the end of the
  // function.
  std::string decoded_text;
  std::string_view text = source.content;
  if (!source.is_text) {
    Result<Decoded> decoded = decode_source(source.content, options.encoding);
    if (!decoded) return fail(std::move(decoded.error()));
    if (decoded->text) {
      decoded_text = std::move(*decoded->text);
      text = decoded_text;
    } else {
      text.remove_prefix(decoded->skipped);
    }
    parsed.detected_encoding = decoded->detected;
    parsed.notes = std::move(decoded->notes);
  }
  // Taken from the text alone, so an oversized file is refused before rows are made for it. The
  // cell limit is tested first, which also bounds the multiplication after it.
  const std::uint64_t estimate = estimate_cells(text, format, options.delimiter);
  if (estimate > import_max_cells) return fail(import_file_too_large_error(estimate));
  // Every cell costs its record whatever it holds, and its text at most
  // the source's bytes: refused before the rows are made, not after.
  if (const std::uint64_t least = estimate * import_record_bytes; least > memory_budget) {
    return fail(import_memory_error(least, memory_budget));
  }
  if (format == ExportFormat::Csv && options.auto_legacy) {
    // The trial reading turns off the options that would interpret backslashes and looks only for
    // the older form. Its table is dropped, and if it fails, the real parse below reports the
    // error.
    ImportParseOptions probe = options;
    probe.null_text.reset();
    probe.unescape_backslash = false;
    probe.empty_is_null = true;
    // Only bare fields count: the current exports quote every text that
    // begins with a backslash.
    bool older_export_field = false;
    std::string_view probed_text = text;
    if (probed_text.size() > 2 && probed_text.starts_with(utf8_bom)) probed_text.remove_prefix(utf8_bom.size());
    // parse_csv does not check this limit itself, and the trial does not go through
    // parse_import_source, which does.
    const bool probed = probed_text.size() <= ImportSourceRowBuilder::max_row_text_bytes &&
                        parse_csv(probed_text, probe, &older_export_field).has_value();
    if (probed && older_export_field) {
      parsed.legacy = true;
      parsed.notes.push_back({"This file looks like an older VESK export, so \\N is read as NULL and an empty field "
                              "as empty text. Change this under Options.",
                              "legacy"});
      // Changed in the returned options, not in the caller's, so the result tells how the file was
      // read.
      parsed.options.unescape_backslash = true;
      parsed.options.empty_is_null = false;
    }
  }
  Result<ImportSourceTable> table = parse_import_source(format, text, parsed.options);
  if (!table) return fail(std::move(table.error()));
  for (std::size_t i = 0; i < table->headers.size(); ++i) {
    if (base::count_code_points(table->headers[i]) > import_max_header_chars) {
      return fail(VeskError::other(fmt::format("The name of column {} is longer than {} characters", i + 1,
                                               import_max_header_chars))
                      .with_hint("Check the separator and whether the first row holds the column names."));
    }
  }
  const std::uint64_t columns = table->headers.size();
  const std::uint64_t rows = table->rows.size();
  // Tested by division, since the product itself could wrap; a table without columns is let past
  // to avoid dividing by zero.
  if (columns != 0 && rows > std::numeric_limits<std::uint64_t>::max() / columns) {
    return fail(import_file_too_large_error(std::numeric_limits<std::uint64_t>::max()));
  }
  // The estimate cannot replace this: two JSON objects with one different name each have 2 colons
  // but make 2 columns by 2 rows, 4 cells.
  if (columns * rows > import_max_cells) return fail(import_file_too_large_error(columns * rows));
  parsed.memory_size = memory_size_of(*table);
  if (parsed.memory_size > memory_budget) return fail(import_memory_error(parsed.memory_size, memory_budget));
  if (format == ExportFormat::Csv && table->headers.size() == 1) {
    // A CSV that came out as one column was perhaps split by the wrong sign. This only suggests
    // another; the rows stay as parsed.
    parsed.suggested_delimiter = suggest_delimiter(text, options.delimiter);
    if (parsed.suggested_delimiter) {
      parsed.notes.push_back({fmt::format("The file has one column. It may use {} as its separator.",
                                          delimiter_name(*parsed.suggested_delimiter)),
                              "delimiter"});
    }
  }
  // Moved out last, after the counts, the size and the suggestion have been taken from the table.
  parsed.headers = std::move(table->headers);
  parsed.rows = std::move(table->rows);
  return parsed;
}

}  // namespace vesk::core
