#include "core/transfer/encode/cell_encoders.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "base/text/utf8.h"

namespace vesk::core {

namespace {

// PostgreSQL's E'' form: backslashes first, so the "\000" written for a NUL
// is not doubled again. Runs without any of the three bytes are copied whole.
void append_pg_escaped_text(std::string& out, std::string_view text) {
  static constexpr char special[] = {'\\', '\'', '\0'};
  constexpr std::string_view specials(special, sizeof special);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t found = std::min(text.find_first_of(specials, pos), text.size());
    out.append(text, pos, found - pos);
    if (found == text.size()) break;
    const char c = text[found];
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '\'') {
      out.append("''");
    } else {
      out.append("\\000");
    }
    pos = found + 1;
  }
}

// Both digits of every byte, so a byte costs one load and one store.
constexpr std::array<std::array<char, 2>, 256> hex_pairs = [] {
  constexpr char digits[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t b = 0; b < 256; ++b) pairs[b] = {digits[b >> 4], digits[b & 0x0F]};
  return pairs;
}();

// MySQL import literals hex-encode every text value, so this runs over
// every byte an import writes: no zero fill first, and stores through a
// pointer the compiler need not reload.
void append_hex_lower(std::string& out, std::string_view bytes) {
  const std::size_t at = out.size();
  const std::size_t size = at + bytes.size() * 2;
  // The size is returned as computed here: GCC 12's library hands the
  // operation the capacity, not the size asked for.
  out.resize_and_overwrite(size, [at, size, bytes](char* data, std::size_t) {
    char* next = data + at;
    for (const char c : bytes) {
      std::memcpy(next, hex_pairs[static_cast<unsigned char>(c)].data(), 2);
      next += 2;
    }
    return size;
  });
}

bool is_json_digit(char c) { return c >= '0' && c <= '9'; }

// The JSON number grammar, which the integer and numeric texts of a database
// usually meet; anything else goes to the full parser.
bool is_json_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return false;
  if (s[i] == '0') {
    ++i;
  } else if (is_json_digit(s[i])) {
    while (i < s.size() && is_json_digit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && is_json_digit(s[i])) ++i;
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && is_json_digit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

bool parses_as_json(std::string_view text) {
  if (is_json_number(text)) return true;
  return base::json::parse(text).has_value();
}

}  // namespace

std::string neutralize_formula(std::string_view text) {
  if (!text.empty()) {
    const char first = text.front();
    if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r') {
      std::string out;
      out.reserve(text.size() + 1);
      out.push_back('\'');
      out.append(text);
      return out;
    }
  }
  return std::string(text);
}

std::string hex_lower(std::string_view bytes) {
  std::string out;
  append_hex_lower(out, bytes);
  return out;
}

namespace {

bool csv_needs_quotes(std::string_view text) {
  for (const char c : text) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

void append_csv_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t quote = std::min(text.find('"', pos), text.size());
    out.append(text, pos, quote - pos);
    if (quote == text.size()) break;
    out.append("\"\"");
    pos = quote + 1;
  }
  out.push_back('"');
}

void append_csv_field(std::string& out, std::string_view text) {
  if (csv_needs_quotes(text)) {
    append_csv_quoted(out, text);
  } else {
    out.append(text);
  }
}

// A quoted text, which SQLite reads into the file's own encoding (hex of the
// UTF-8 bytes would be read as UTF-16 in a UTF-16 file). NUL cannot stand in
// a literal, and a carriage return before a line feed is dropped by clients
// that read scripts by lines, so both are written as char() calls joined to
// the quoted parts.
void append_sqlite_quoted_text(std::string& out, std::string_view text) {
  bool open = false;       // inside a quoted part
  bool call_open = false;  // inside a char() call
  bool any = false;
  for (const char c : text) {
    if (c == '\0' || c == '\r') {
      if (open) {
        out.push_back('\'');
        open = false;
      }
      if (call_open) {
        out.push_back(',');
      } else {
        if (any) out.append(" || ");
        out.append("char(");
        call_open = true;
      }
      out.append(c == '\0' ? "0" : "13");
    } else {
      if (call_open) {
        out.push_back(')');
        call_open = false;
      }
      if (!open) {
        if (any) out.append(" || ");
        out.push_back('\'');
        open = true;
      }
      if (c == '\'') out.push_back('\'');
      out.push_back(c);
    }
    any = true;
  }
  if (open) out.push_back('\'');
  if (call_open) out.push_back(')');
  if (!any) out.append("''");
}

bool starts_formula(std::string_view text) {
  if (text.empty()) return false;
  const char first = text.front();
  return first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
}

}  // namespace

std::string csv_quote(std::string_view text) {
  std::string out;
  append_csv_field(out, text);
  return out;
}

std::string csv_cell(const ExportCell& cell, const ExportOptions& options) {
  std::string out;
  append_csv_cell(out, ExportCellView{cell.kind, cell.text}, options);
  return out;
}

void append_csv_cell(std::string& out, ExportCellView cell, const ExportOptions& options) {
  switch (cell.kind) {
    case ExportCell::Kind::Null: append_csv_field(out, options.null_text); return;
    case ExportCell::Kind::Hex:
      if (csv_needs_quotes(cell.text)) {
        append_csv_quoted(out, "0x" + std::string(cell.text));
      } else {
        out.append("0x").append(cell.text);
      }
      return;
    case ExportCell::Kind::Text:
    case ExportCell::Kind::Number: break;
  }
  if (cell.text.empty() && options.null_text.empty()) {
    out.append("\"\"");
    return;
  }
  std::string_view written = cell.text;
  std::string neutralized;
  if (options.neutralize_formulas && starts_formula(written)) {
    neutralized = neutralize_formula(written);
    written = neutralized;
  }
  // A bare field equal to the null text would come back as NULL on import,
  // and one that begins with a backslash would mark the file as an older
  // export, whose reading unescapes it; a quoted one stays text.
  if (csv_needs_quotes(written) || written.starts_with('\\') ||
      (!options.null_text.empty() && written == options.null_text)) {
    append_csv_quoted(out, written);
  } else {
    out.append(written);
  }
}

void append_text_literal(std::string& out, EngineKind kind, std::string_view text) {
  switch (kind) {
    case EngineKind::Postgres:
      out.append("E'");
      // Bytes that are not UTF-8 (from a SQL_ASCII database) as escapes, so
      // the file stays UTF-8 and replays them exactly.
      for (std::optional<std::size_t> bad; (bad = base::first_invalid_utf8_byte(text));) {
        append_pg_escaped_text(out, text.substr(0, *bad));
        out.append("\\x");
        append_hex_lower(out, text.substr(*bad, 1));
        text.remove_prefix(*bad + 1);
      }
      append_pg_escaped_text(out, text);
      out.push_back('\'');
      return;
    case EngineKind::MySql:
      out.append("CONVERT(X'");
      append_hex_lower(out, text);
      out.append("' USING utf8mb4)");
      return;
    case EngineKind::Sqlite: break;
  }
  // Bytes that are not UTF-8 cannot be written as a quoted text; their hex
  // keeps them exactly in a UTF-8 file.
  if (!base::is_valid_utf8(text)) {
    out.append("CAST(X'");
    append_hex_lower(out, text);
    out.append("' AS TEXT)");
    return;
  }
  append_sqlite_quoted_text(out, text);
}

void append_hex_literal(std::string& out, EngineKind kind, std::string_view hex) {
  if (kind == EngineKind::Postgres) {
    out.append("decode('").append(hex).append("','hex')");
  } else {
    out.append("X'").append(hex).append("'");
  }
}

std::string sql_literal(EngineKind kind, const ExportCell& cell) {
  std::string out;
  append_sql_literal(out, kind, ExportCellView{cell.kind, cell.text});
  return out;
}

void append_sql_literal(std::string& out, EngineKind kind, ExportCellView cell) {
  switch (cell.kind) {
    case ExportCell::Kind::Null: out.append("NULL"); return;
    case ExportCell::Kind::Hex: append_hex_literal(out, kind, cell.text); return;
    case ExportCell::Kind::Text: append_text_literal(out, kind, cell.text); return;
    case ExportCell::Kind::Number: append_number_literal(out, cell.text); return;
  }
}

void append_number_literal(std::string& out, std::string_view number) {
  // SQLite writes an infinity "Inf", which it reads as a name; 9e999 reads
  // back as the infinity.
  if (number == "Inf") {
    out.append("9e999");
  } else if (number == "-Inf") {
    out.append("-9e999");
  } else {
    out.append(number);
  }
}

void append_json_string(std::string& out, std::string_view text) { base::json::write_string(out, text); }

void append_json_cell(std::string& out, const GridColumn& column, ExportCellView cell) {
  switch (cell.kind) {
    case ExportCell::Kind::Null: out.append("null"); return;
    case ExportCell::Kind::Hex:
      out.append("{\"$binary\":");
      append_json_string(out, cell.text);
      out.push_back('}');
      return;
    case ExportCell::Kind::Number:
      if (is_json_number(cell.text)) {
        out.append(cell.text);
        return;
      }
      break;
    case ExportCell::Kind::Text: break;
  }
  const std::string_view text = cell.text;
  switch (column.value_class) {
    case ValueClass::Integer:
    case ValueClass::Numeric:
    case ValueClass::Json:
      if (parses_as_json(text)) {
        out.append(text);
        return;
      }
      break;
    case ValueClass::Bool:
      if (text == "1" || text == "t" || text == "true") {
        out.append("true");
        return;
      }
      if (text == "0" || text == "f" || text == "false") {
        out.append("false");
        return;
      }
      break;
    default: break;
  }
  append_json_string(out, text);
}

}  // namespace vesk::core
