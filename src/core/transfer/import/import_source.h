#pragma once
// Reading the owner's CSV or JSON source into column names and rows of cell
// texts: decoding the file's bytes, parsing, and measuring the result
// against the import limits. Runs as one blocking call; touches no database.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"
#include "core/transfer/encode/cell_encoders.h"
#include "core/transfer/import/import_source_row.h"

namespace vesk::core {

// The most cells (rows times columns) one import may hold.
inline constexpr std::uint64_t import_max_cells = 20000000;
// The longest column name, in characters.
inline constexpr std::size_t import_max_header_chars = 256;
// What the memory figure of a source counts for the record of each header,
// row and cell, beside the bytes of their texts.
inline constexpr std::uint64_t import_record_bytes = 24;

enum class ImportEncoding : std::uint8_t { Utf8 = 0, Utf16 = 1, Latin1 = 2 };

struct ImportParseOptions {
  char32_t delimiter = U',';
  bool header = true;
  ImportEncoding encoding = ImportEncoding::Utf8;  // for files without a byte order mark
  std::optional<std::string> null_text;            // an unquoted CSV field equal to it is NULL
  bool unescape_backslash = false;                 // a leading double backslash loses one
  bool empty_is_null = false;                      // an unquoted empty CSV field is NULL
  bool auto_legacy = false;                        // look for files of an older export

  friend bool operator==(const ImportParseOptions&, const ImportParseOptions&) = default;
};

// A file's bytes, which are decoded, or a text given by the caller, used as is.
struct ImportSource {
  std::string content;
  bool is_text = false;

  static ImportSource file(std::string bytes) { return {std::move(bytes), false}; }
  static ImportSource text(std::string text) { return {std::move(text), true}; }
};

struct ImportNote {
  std::string message;
  std::string key;  // "byteOrderMark", "legacy" or "delimiter"

  friend bool operator==(const ImportNote&, const ImportNote&) = default;
};

struct ImportSourceTable {
  std::vector<std::string> headers;
  std::vector<ImportSourceRow> rows;  // one cell per header, in header order

  friend bool operator==(const ImportSourceTable&, const ImportSourceTable&) = default;
};

enum class DetectedEncoding : std::uint8_t { Utf8 = 0, Utf16 = 1 };

struct ParsedImportSource {
  std::vector<std::string> headers;
  std::vector<ImportSourceRow> rows;
  ImportParseOptions options;  // as used, after the legacy switch
  std::vector<ImportNote> notes;
  // 24 bytes for each header, row and cell, plus the bytes of the headers'
  // and Text cells' texts: never less than the rows really hold.
  std::uint64_t memory_size = 0;
  std::optional<char32_t> suggested_delimiter;
  bool legacy = false;
  std::optional<DetectedEncoding> detected_encoding;  // set when the file began with a byte order mark
};

// One problem found while checking an import.
struct ImportProblem {
  std::optional<std::uint64_t> row;
  std::optional<std::string> column;
  std::string message;
  std::optional<std::string> hint;
  std::optional<std::string> text;
  bool warning = false;  // an error otherwise

  friend bool operator==(const ImportProblem&, const ImportProblem&) = default;
};

// Reads the source into rows. One that would hold more than
// `memory_budget` bytes is refused with `import_memory_error`: before any
// row is made when its cell count alone says so, else once it is read.
Result<ParsedImportSource> read_import_source(const ImportSource& source, ExportFormat format,
                                              const ImportParseOptions& options,
                                              std::uint64_t memory_budget = std::numeric_limits<std::uint64_t>::max());

Result<ImportSourceTable> parse_import_source(ExportFormat format, std::string_view text,
                                              const ImportParseOptions& options);

Result<std::string> decode_utf16(std::string_view bytes, bool little_endian);

// The text unchanged when it has at most `max_chars` characters, else its
// first `max_chars` characters and "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars);

VeskError import_file_too_large_error(std::uint64_t cells);

// Other, "The file would take about {bytes, MiB rounded up} MiB in memory.
// An import holds up to {budget} MiB." with a hint to split the file.
VeskError import_memory_error(std::uint64_t bytes, std::uint64_t budget);

ImportProblem no_rows_to_import_error(std::string text);

}  // namespace vesk::core
