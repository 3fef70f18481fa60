/*
 * Writes copied grid rows as delimited text, CSV, Markdown, INSERT statements or a JSON array. The
 * constructor writes the heading, or for INSERT prepares the statement's head, so it settles the
 * separator and the insertable columns that the rows rely on. row_text then makes one row without
 * changing the object, add_row_text joins it to the text with the separator its format needs, and
 * finish closes the text and gives it away. Values that would be misread on a paste are quoted on
 * the way.
 */
#include "core/dialect/copy_formats.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/json/writer.h"
#include "core/dialect/cell_json.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/quoting.h"
#include "core/dialect/staged_value_literal.h"
#include "core/transfer/encode/cell_encoders.h"

namespace vesk::core {

namespace {

// Encodes one code point in one to four bytes, six bits in each byte after the first. U+20AC takes
// the three-byte branch and gives E2 82 AC.
std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

void append_double_quoted(std::string& out, std::string_view field) {
  out += '"';
  for (char c : field) {
    // A quote inside is doubled, so a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

bool holds_line_break(std::string_view field) {
  return std::ranges::any_of(field, [](char c) { return c == '\n' || c == '\r'; });
}

// The fields of every row go through these two: one pass over the field
// and no text of its own, where a search per special character and a copy
// per field cost more than the rest of the row.
// A paste reads a bare "\N" as NULL whatever the null text is set to.
constexpr std::string_view pasted_null = "\\N";

void append_delimited_field(std::string& out, std::string_view separator, std::string_view null_text,
                            std::string_view field) {
  // A quote forces quoting only at the start, where a paste would take it for an opening one; 5"x
  // stays bare. With an empty null text an empty string is written as "", which keeps it apart
  // from NULL, written as nothing.
  const bool quote = field.find(separator) != std::string_view::npos || holds_line_break(field) ||
                     field.starts_with('"') || field == null_text || field == pasted_null ||
                     (field.empty() && null_text.empty());
  if (quote) {
    append_double_quoted(out, field);
  } else {
    out += field;
  }
}

// A text that a paste would read as NULL is quoted, so a copy pastes back to
// the same values.
void append_csv_field(std::string& out, std::string_view null_text, std::string_view field) {
  // Unlike the delimited form, a quote anywhere in the field forces quoting, and the separator is
  // fixed as the comma.
  const bool quote = std::ranges::any_of(field, [](char c) { return c == '\n' || c == '\r' || c == '"' || c == ','; }) ||
                     field == null_text || field == pasted_null;
  if (quote) {
    append_double_quoted(out, field);
  } else {
    out += field;
  }
}

const std::optional<std::string>& cell_at(const PageRow& row, std::size_t index) {
  // Static because a reference to it is returned. A row shorter than the column list reads as NULL
  // in the places it lacks.
  static const std::optional<std::string> null;
  return index < row.size() ? row[index] : null;
}

// A present cell as it shows: a binary one as "0x" and its hex digits (made
// in `scratch`), any other as the text itself.
std::string_view shown_text(const std::string& cell, std::string& scratch) {
  // The view points into `scratch` here and into `cell` below, so both must outlive its use.
  if (const auto hex = binary_cell_hex(cell)) return scratch = "0x" + std::string(*hex);
  return unmarked_text(cell);
}

std::optional<std::string> display_value(const std::optional<std::string>& cell) {
  if (!cell) return std::nullopt;
  std::string scratch;
  // Copied, since the view may point into the local `scratch`.
  return std::string(shown_text(*cell, scratch));
}

// The digits need no escaping, as binary_cell_hex lets through hex digits alone. For "de"
// PostgreSQL gets '\xde'::bytea and the others X'de'.
std::string binary_literal(EngineKind engine, std::string_view hex) {
  if (engine == EngineKind::Postgres) return fmt::format("'\\x{}'::bytea", hex);
  return fmt::format("X'{}'", hex);
}

std::string markdown_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A bare bar would end the table cell and a line break the table row. A CR LF pair becomes two
    // spaces.
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n' || c == '\r') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string quote_delimited_field(char32_t separator, std::string_view null_text, std::string_view field) {
  std::string out;
  append_delimited_field(out, utf8_of(separator), null_text, field);
  return out;
}

std::string quote_csv_field(std::string_view null_text, std::string_view field) {
  std::string out;
  append_csv_field(out, null_text, field);
  return out;
}

std::string format_copied_rows(CopyRowsFormat format, EngineKind engine, const TableRef& table,
                               std::span<const GridColumn> columns, std::span<const std::size_t> column_list,
                               std::span<const PageRow> rows, const CopySettings& settings) {
  CopiedRowsText text(format, engine, table, columns, column_list, settings);
  for (const PageRow& row : rows) text.add_row(row);
  return std::move(text).finish();
}

// The entries of `column_list` index `columns` without a bounds check, so each must be below its
// size.
CopiedRowsText::CopiedRowsText(CopyRowsFormat format, EngineKind engine, const TableRef& table,
                               std::span<const GridColumn> columns, std::span<const std::size_t> column_list,
                               const CopySettings& settings)
    : format_(format), engine_(engine), columns_(columns), column_list_(column_list), settings_(settings) {
  switch (format_) {
    case CopyRowsFormat::Tsv:
    case CopyRowsFormat::Csv: {
      const bool csv = format_ == CopyRowsFormat::Csv;
      separator_ = csv ? std::string(",") : utf8_of(settings_.delimiter);
      for (std::size_t i = 0; i < column_list_.size(); ++i) {
        if (i > 0) text_ += separator_;
        const std::string& name = columns_[column_list_[i]].name;
        // Names are quoted by the same rules as values, so one that holds the separator does not
        // shift the heading.
        text_ += csv ? quote_csv_field(settings_.null_text, name)
                     : quote_delimited_field(settings_.delimiter, settings_.null_text, name);
      }
      break;
    }
    case CopyRowsFormat::Markdown: {
      std::vector<std::string> cells;
      std::vector<std::string_view> rules;
      for (std::size_t index : column_list_) {
        cells.push_back(markdown_text(columns_[index].name));
        rules.emplace_back("---");
      }
      // Columns a and b give "| a | b |" and under it "|---|---|".
      text_ = fmt::format("| {} |\n|{}|", fmt::join(cells, " | "), fmt::join(rules, "|"));
      break;
    }
    case CopyRowsFormat::Insert: {
      // The database computes generated columns and refuses values for them.
      std::vector<std::string> names;
      for (std::size_t index : column_list_) {
        if (columns_[index].generated) continue;
        // Kept in step with `names`, so that row_text writes the values in the order of the names
        // in the head.
        insert_columns_.push_back(index);
        names.push_back(quote_ident(engine_, columns_[index].name));
      }
      if (names.empty()) {
        // With no column to name, each row still becomes one insert of defaults, in the form the
        // engine accepts. `insert_columns_` stays empty, which tells row_text that this head is
        // the whole statement.
        insert_head_ = "INSERT INTO " + quote_qualified(engine_, table) +
                       (engine_ == EngineKind::MySql ? " () VALUES ()" : " DEFAULT VALUES");
        break;
      }
      // PostgreSQL refuses a given value for an identity column declared GENERATED ALWAYS unless
      // the statement carries this clause.
      const bool overriding = engine_ == EngineKind::Postgres && settings_.override_identity;
      insert_head_ = fmt::format("INSERT INTO {} ({}){} VALUES (", quote_qualified(engine_, table), fmt::join(names, ", "),
                                 overriding ? " OVERRIDING SYSTEM VALUE" : "");
      break;
    }
    case CopyRowsFormat::Json: text_ = "["; break;
  }
}

bool CopiedRowsText::uses_storage_classes() const {
  // SQLite types each value and not the column, so the declared type may not fit the cell. Only
  // these two formats write numbers and texts differently.
  return engine_ == EngineKind::Sqlite && (format_ == CopyRowsFormat::Insert || format_ == CopyRowsFormat::Json);
}

std::string CopiedRowsText::row_text(const PageRow& row, std::string_view storage_classes) const {
  const auto storage_of = [&](std::size_t index) {
    // The classes are looked up by position in `columns`, not in the column list. NUL means no
    // class is known, and the column's own value class decides.
    return uses_storage_classes() && index < storage_classes.size() ? storage_classes[index] : '\0';
  };
  // Sized from its cells, so a text kept for later is not up to twice its
  // length by growing a field at a time.
  std::size_t cells = insert_head_.size() + 4 * column_list_.size() + 4;
  for (std::size_t index : column_list_) {
    if (const auto& cell = cell_at(row, index)) cells += cell->size();
  }
  std::string out;
  out.reserve(cells);
  switch (format_) {
    case CopyRowsFormat::Tsv:
    case CopyRowsFormat::Csv: {
      const bool csv = format_ == CopyRowsFormat::Csv;
      for (std::size_t i = 0; i < column_list_.size(); ++i) {
        if (i > 0) out += separator_;
        const auto& cell = cell_at(row, column_list_[i]);
        if (!cell) {
          // Written bare, while a real text equal to it is quoted by the field functions; that is
          // the whole difference between the two.
          out += settings_.null_text;
          continue;
        }
        std::string binary;
        const std::string_view value = shown_text(*cell, binary);
        if (csv) {
          append_csv_field(out, settings_.null_text, value);
        } else {
          append_delimited_field(out, separator_, settings_.null_text, value);
        }
      }
      return out;
    }
    case CopyRowsFormat::Markdown: {
      out = "| ";
      for (std::size_t i = 0; i < column_list_.size(); ++i) {
        if (i > 0) out += " | ";
        const auto value = display_value(cell_at(row, column_list_[i]));
        out += value ? markdown_text(*value) : std::string("NULL");
      }
      out += " |";
      return out;
    }
    case CopyRowsFormat::Insert: {
      out = insert_head_;
      if (insert_columns_.empty()) return out + ";";
      for (std::size_t i = 0; i < insert_columns_.size(); ++i) {
        if (i > 0) out += ", ";
        const std::size_t index = insert_columns_[i];
        const auto& cell = cell_at(row, index);
        if (cell) {
          // Comes before the storage and value classes, or the marker text itself would be written
          // as the value.
          if (const auto hex = binary_cell_hex(*cell)) {
            out += binary_literal(engine_, *hex);
            continue;
          }
        }
        const char storage = storage_of(index);
        // A NULL is kept out of this branch and gets its literal from sql_value_literal below.
        if (cell && (storage == 'i' || storage == 'r')) {
          append_number_literal(out, *cell);
          continue;
        }
        // A stored text is written as text even in a column declared as a number, where its
        // content need not be one.
        const ValueClass value_class = storage == 't' ? ValueClass::Text : columns_[index].value_class;
        out += sql_value_literal(engine_, value_class, cell, engine_ == EngineKind::MySql && settings_.backslash_escapes);
      }
      out += ");";
      return out;
    }
    case CopyRowsFormat::Json: {
      base::json::Object object;
      object.reserve(column_list_.size());
      for (std::size_t index : column_list_) {
        const char storage = storage_of(index);
        // Numeric makes cell_to_json parse the digits, Text keeps the string: a stored integer 12
        // gives 12, a stored text 12 gives "12".
        const ValueClass value_class = storage == 'i' || storage == 'r' ? ValueClass::Numeric
                                       : storage == 't'                 ? ValueClass::Text
                                                                        : columns_[index].value_class;
        object.set(columns_[index].name, cell_to_json(value_class, cell_at(row, index)));
      }
      // As an element of the top array, one level deeper: JSON strings hold
      // no raw line feed, so every line feed is a line of the layout.
      const std::string flat = base::json::to_pretty_string(object);
      out.reserve(flat.size());
      for (char c : flat) {
        out += c;
        // Indents the lines after the first; the first gets its two spaces from add_row_text.
        if (c == '\n') out += "  ";
      }
      return out;
    }
  }
  return out;
}

void CopiedRowsText::add_row_text(std::string_view row) {
  // The break goes before a row, not after it, so the text has no trailing one. INSERT has no
  // heading, so its first row starts the text; JSON puts a comma before every row but the first.
  switch (format_) {
    case CopyRowsFormat::Json: text_ += rows_ > 0 ? ",\n  " : "\n  "; break;
    case CopyRowsFormat::Insert:
      if (rows_ > 0) text_ += '\n';
      break;
    default: text_ += '\n'; break;
  }
  text_ += row;
  ++rows_;
}

void CopiedRowsText::reserve(std::size_t row_bytes, std::size_t rows) {
  // Each row's separator and the closing of a JSON array, at most 4 bytes.
  text_.reserve(text_.size() + row_bytes + 4 * rows + 2);
}

std::string CopiedRowsText::finish() && {
  // With no rows the array closes on the same line, as "[]". The text is moved out, so the object
  // is spent afterwards.
  if (format_ == CopyRowsFormat::Json) text_ += rows_ > 0 ? "\n]" : "]";
  return std::move(text_);
}

}  // namespace vesk::core
