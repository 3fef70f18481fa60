#include "core/transfer/encode/cell_encoders.h"

#include <algorithm>

#include "base/json/parse.h"
#include "base/json/writer.h"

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

void append_hex_lower(std::string& out, std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::size_t k = out.size();
  out.resize(k + bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out[k++] = digits[b >> 4];
    out[k++] = digits[b & 0x0F];
  }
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

std::string csv_quote(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 4);
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string csv_cell(const ExportCell& cell, const ExportOptions& options) {
  switch (cell.kind) {
    case ExportCell::Kind::Null: return csv_quote(options.null_text);
    case ExportCell::Kind::Hex: return csv_quote("0x" + cell.text);
    case ExportCell::Kind::Text: break;
  }
  if (cell.text.empty() && options.null_text.empty()) return "\"\"";
  std::string written = options.neutralize_formulas ? neutralize_formula(cell.text) : cell.text;
  std::string quoted = csv_quote(written);
  // A bare field equal to the null text would come back as NULL on import;
  // a quoted one stays text.
  if (!options.null_text.empty() && written == options.null_text && quoted.size() == written.size()) {
    return "\"" + written + "\"";
  }
  return quoted;
}

void append_text_literal(std::string& out, EngineKind kind, std::string_view text) {
  switch (kind) {
    case EngineKind::Postgres:
      out.append("E'");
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
  out.append("CAST(X'");
  append_hex_lower(out, text);
  out.append("' AS TEXT)");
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
  switch (cell.kind) {
    case ExportCell::Kind::Null: out = "NULL"; break;
    case ExportCell::Kind::Hex: append_hex_literal(out, kind, cell.text); break;
    case ExportCell::Kind::Text: append_text_literal(out, kind, cell.text); break;
  }
  return out;
}

void append_json_string(std::string& out, std::string_view text) { base::json::write_string(out, text); }

void append_json_cell(std::string& out, const GridColumn& column, const ExportCell& cell) {
  switch (cell.kind) {
    case ExportCell::Kind::Null: out.append("null"); return;
    case ExportCell::Kind::Hex:
      out.append("{\"$binary\":");
      append_json_string(out, cell.text);
      out.push_back('}');
      return;
    case ExportCell::Kind::Text: break;
  }
  const std::string& text = cell.text;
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
