#include "core/dialect/cell_checks.h"
#include "core/dialect/cell_text_classes.h"

#include <vector>
#include <type_traits>

#include <boost/json/basic_parser_impl.hpp>

#include "base/text/white_space.h"
#include "core/sql/sql_words.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/value_texts.h"

namespace vesk::core {

namespace {

// Accepts every event: the parser alone decides whether the text is JSON.
struct NullJsonHandler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return true; }
  bool on_object_end(std::size_t, boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code&) { return true; }
  bool on_array_end(std::size_t, boost::system::error_code&) { return true; }
  bool on_key_part(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_key(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string_part(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_uint64(std::uint64_t, boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_double(double, boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_bool(bool, boost::system::error_code&) { return true; }
  bool on_null(boost::system::error_code&) { return true; }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }
};

// The parser keeps no recursion, so a deep document costs no stack; the
// limit only bounds its depth counter. Kept out of line: inlined, the
// parser's frame would be set up by every cell check, of any class.
[[gnu::noinline]] bool is_one_json_document(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 100000;
  boost::json::basic_parser<NullJsonHandler> parser(options);
  boost::system::error_code error;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  return !error && used == text.size();
}

// Out of line, so that the check of a value without a marker, asked once
// per cell of an import, keeps a small frame.
[[gnu::noinline]] std::optional<std::string_view> marker_refusal(std::string_view text) {
  if (is_binary_cell_text(text)) return "Binary data cannot be edited here";
  if (parse_cut_marker(text)) return "Only part of this value is loaded. Load the whole value before editing it";
  return std::nullopt;
}

VeskError refusal(std::string_view message, const GridColumn& column) {
  return std::move(VeskError::other(std::string(message))).with_detail(column.name);
}

// PostgreSQL stores no NUL in text, and libpq ends a parameter at one.
std::string pg_nul_text(std::string_view column) {
  return "PostgreSQL text cannot hold a NUL character (column " + std::string(column) + ")";
}

}  // namespace

Result<const GridColumn*> find_column(std::span<const GridColumn> columns, std::string_view name) {
  for (const GridColumn& column : columns) {
    if (column.name == name) return &column;
  }
  return fail(std::move(VeskError::other("That column does not exist")).with_detail(std::string(name)));
}

bool column_is_binary(EngineKind engine, const GridColumn& column) {
  switch (engine) {
    case EngineKind::MySql: return column.value_class == ValueClass::Other;
    case EngineKind::Sqlite: return ascii_lower(column.data_type).find("blob") != std::string::npos;
    default: return false;
  }
}

std::optional<std::string_view> validate_cell_input(bool nullable, ValueClass value_class,
                                                    std::optional<std::string_view> value) {
  if (!value) {
    if (nullable) return std::nullopt;
    return "This field needs a value";
  }
  return validate_cell_text(value_class, *value);
}

std::optional<std::string_view> validate_cell_text(ValueClass value_class, std::string_view text) {
  // Both marker texts begin with NUL, so other values skip both reads.
  if (text.starts_with('\0')) {
    if (auto refusal = marker_refusal(text)) return refusal;
  }
  switch (value_class) {
    case ValueClass::Integer:
      if (!is_whole_number_text(base::trim_white_space(text))) return "Use a whole number";
      break;
    case ValueClass::Numeric: {
      const std::string_view trimmed = base::trim_white_space(text);
      if (!is_json_number_text(trimmed.starts_with('+') ? trimmed.substr(1) : trimmed)) return "Use a number";
      break;
    }
    case ValueClass::Bool:
      if (!parse_yes_no_text(text)) return "Use yes or no";
      break;
    case ValueClass::Uuid:
      if (!is_uuid_text(text)) return "Use a unique ID like 123e4567-e89b-12d3-a456-426614174000";
      break;
    case ValueClass::Json:
      if (!is_one_json_document(text)) return "Not valid JSON yet";
      break;
    default: break;
  }
  return std::nullopt;
}

bool cell_text_is_checked(ValueClass value_class) {
  // The classes whose texts validate_cell_text reads.
  switch (value_class) {
    case ValueClass::Integer:
    case ValueClass::Numeric:
    case ValueClass::Bool:
    case ValueClass::Uuid:
    case ValueClass::Json: return true;
    default: return false;
  }
}

std::optional<std::string_view> validate_column_input(const GridColumn& column, std::optional<std::string_view> value) {
  if (!value) return validate_cell_input(column.nullable, column.value_class, value);
  return validate_column_text(column, *value);
}

std::optional<std::string_view> validate_column_text(const GridColumn& column, std::string_view value) {
  // Only PostgreSQL has a money type; a SQLite column declared so is text.
  if (column.value_class == ValueClass::Numeric && column.data_type == "money" && is_money_text(value)) {
    return std::nullopt;
  }
  // PostgreSQL's numeric and floating types hold these three words too,
  // read in any letter case; its other numbers and other engines do not.
  if (column.value_class == ValueClass::Numeric &&
      (column.data_type == "numeric" || column.data_type == "float4" || column.data_type == "float8")) {
    const std::string_view word = base::trim_white_space(value);
    if (ascii_iequals(word, "NaN") || ascii_iequals(word, "Infinity") || ascii_iequals(word, "-Infinity")) {
      return std::nullopt;
    }
  }
  return validate_cell_text(column.value_class, value);
}

std::string normalize_literal_text(EngineKind engine, ValueClass value_class, std::string_view text) {
  switch (value_class) {
    case ValueClass::Integer:
    case ValueClass::Numeric:
    case ValueClass::Uuid: return std::string(base::trim_white_space(text));
    case ValueClass::Bool: {
      const auto yes = parse_yes_no_text(text);
      if (!yes) return std::string(text);
      if (engine == EngineKind::Postgres) return *yes ? "true" : "false";
      return *yes ? "1" : "0";
    }
    default: return std::string(text);
  }
}

namespace {

// Whether normalising changes `text`; the new form goes to `out` when it does.
bool normalized_form(EngineKind engine, ValueClass value_class, std::string_view text, std::string& out) {
  switch (value_class) {
    case ValueClass::Integer:
    case ValueClass::Numeric:
    case ValueClass::Uuid: {
      const std::string_view trimmed = base::trim_white_space(text);
      if (trimmed.size() == text.size()) return false;
      out.assign(trimmed);
      return true;
    }
    case ValueClass::Bool: {
      const auto yes = parse_yes_no_text(text);
      if (!yes) return false;
      const std::string_view spelt = engine == EngineKind::Postgres ? (*yes ? "true" : "false") : (*yes ? "1" : "0");
      if (spelt == text) return false;
      out.assign(spelt);
      return true;
    }
    default: return false;
  }
}

}  // namespace

std::optional<VeskError> check_cell_value(EngineKind engine, const GridColumn& column,
                                          std::optional<std::string_view> value, bool allow_key_columns,
                                          bool allow_binary_cells, std::string& normalized, bool& changed) {
  changed = false;
  if (column.generated) {
    return refusal("This generated column cannot be edited", column).with_hint("Leave generated values to the database.");
  }
  if (column.pk_ordinal && !allow_key_columns) return refusal("The primary key cannot be changed", column);
  if (allow_binary_cells && is_binary_or_spatial_type(engine, column) && (!value || is_binary_cell_text(*value))) {
    return std::nullopt;
  }
  // A NULL holds no binary data: it is checked as any other NULL.
  if (value && column_is_binary(engine, column)) return refusal("Binary data cannot be edited here", column);
  // libpq takes a parameter as a C string: the value would arrive cut at
  // the NUL, other than the owner reviewed it. The cut and binary markers
  // begin with a NUL of their own and are judged below.
  if (engine == EngineKind::Postgres && value && value->find('\0') != std::string_view::npos &&
      !value->starts_with(binary_cell_prefix) && !value->starts_with(cut_cell_prefix)) {
    return refusal(pg_nul_text(column.name), column);
  }
  if (const auto refused = validate_column_input(column, value)) {
    return refusal(*refused, column).with_hint("Column " + column.name);
  }
  if (value) changed = normalized_form(engine, column.value_class, *value, normalized);
  return std::nullopt;
}

namespace {

// `Edit` is `const CellEdit` (values copied) or `CellEdit` (values moved).
template <class Edit>
Result<std::vector<TypedCellValue>> checked_cell_values(EngineKind engine, std::span<const GridColumn> columns,
                                                        std::span<Edit> edits, bool allow_key_columns,
                                                        bool allow_binary_cells) {
  constexpr bool moving = !std::is_const_v<Edit>;
  std::vector<TypedCellValue> typed;
  typed.reserve(edits.size());
  // By column position: one allocation a row, not one a cell.
  std::vector<bool> seen(columns.size());
  std::string normalized;
  for (Edit& edit : edits) {
    auto found = find_column(columns, edit.column);
    if (!found) return fail(std::move(found.error()));
    const GridColumn& column = **found;
    const auto position = static_cast<std::size_t>(&column - columns.data());
    if (seen[position]) return fail(refusal("That column is set twice", column));
    seen[position] = true;
    bool changed = false;
    if (auto refused = check_cell_value(engine, column, edit.value, allow_key_columns, allow_binary_cells, normalized,
                                        changed)) {
      return fail(std::move(*refused));
    }
    if (!edit.value) {
      typed.push_back({&column, std::nullopt});
    } else if (changed) {
      typed.push_back({&column, std::move(normalized)});
    } else if constexpr (moving) {
      typed.push_back({&column, std::move(edit.value)});
    } else {
      typed.push_back({&column, edit.value});
    }
  }
  return typed;
}

}  // namespace

Result<std::vector<TypedCellValue>> validate_cell_values(EngineKind engine, std::span<const GridColumn> columns,
                                                         std::span<const CellEdit> edits, bool allow_key_columns,
                                                         bool allow_binary_cells) {
  return checked_cell_values(engine, columns, edits, allow_key_columns, allow_binary_cells);
}

Result<std::vector<TypedCellValue>> take_valid_cell_values(EngineKind engine, std::span<const GridColumn> columns,
                                                           std::span<CellEdit> edits, bool allow_key_columns,
                                                           bool allow_binary_cells) {
  return checked_cell_values(engine, columns, edits, allow_key_columns, allow_binary_cells);
}

}  // namespace vesk::core
