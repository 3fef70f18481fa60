#include "core/transfer/encode/cell_encoders.h"

#include "base/json/parse.h"
#include "base/json/writer.h"

namespace vesk::core {

namespace {

// PostgreSQL's E'' form: backslashes first, so the "\000" written for a NUL
// is not doubled again.
std::string pg_escaped_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '\'') {
      out.append("''");
    } else if (c == '\0') {
      out.append("\\000");
    } else {
      out.push_back(c);
    }
  }
  return out;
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
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  std::size_t k = 0;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out[k++] = digits[b >> 4];
    out[k++] = digits[b & 0x0F];
  }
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

std::string sql_literal(EngineKind kind, const ExportCell& cell) {
  switch (cell.kind) {
    case ExportCell::Kind::Null: return "NULL";
    case ExportCell::Kind::Hex:
      if (kind == EngineKind::Postgres) return "decode('" + cell.text + "','hex')";
      return "X'" + cell.text + "'";
    case ExportCell::Kind::Text: break;
  }
  switch (kind) {
    case EngineKind::Postgres: return "E'" + pg_escaped_text(cell.text) + "'";
    case EngineKind::MySql: return "CONVERT(X'" + hex_lower(cell.text) + "' USING utf8mb4)";
    case EngineKind::Sqlite: break;
  }
  return "CAST(X'" + hex_lower(cell.text) + "' AS TEXT)";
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
