#include "core/dialect/copy_formats.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/json/writer.h"
#include "core/dialect/cell_json.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/quoting.h"
#include "core/dialect/staged_value_literal.h"

namespace vesk::core {

namespace {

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

std::string double_quoted(std::string_view field) {
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

const std::optional<std::string>& cell_at(const PageRow& row, std::size_t index) {
  static const std::optional<std::string> null;
  return index < row.size() ? row[index] : null;
}

// NULL, the "0x" form of a binary cell text, or the text itself.
std::optional<std::string> display_value(const std::optional<std::string>& cell) {
  if (!cell) return std::nullopt;
  if (const auto hex = binary_cell_hex(*cell)) return "0x" + std::string(*hex);
  return *cell;
}

std::string delimited(bool csv, std::span<const GridColumn> columns, std::span<const std::size_t> column_list,
                      std::span<const PageRow> rows, const CopySettings& settings) {
  const std::string separator = csv ? std::string(",") : utf8_of(settings.delimiter);
  const auto field = [&](std::string_view text) {
    return csv ? quote_csv_field(settings.null_text.size(), text)
               : quote_delimited_field(settings.delimiter, settings.null_text, text);
  };
  std::vector<std::string> lines;
  std::vector<std::string> fields;
  for (std::size_t index : column_list) fields.push_back(field(columns[index].name));
  lines.push_back(fmt::format("{}", fmt::join(fields, separator)));
  for (const PageRow& row : rows) {
    fields.clear();
    for (std::size_t index : column_list) {
      const auto value = display_value(cell_at(row, index));
      fields.push_back(value ? field(*value) : settings.null_text);
    }
    lines.push_back(fmt::format("{}", fmt::join(fields, separator)));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string binary_literal(EngineKind engine, std::string_view hex) {
  if (engine == EngineKind::Postgres) return fmt::format("'\\x{}'::bytea", hex);
  return fmt::format("X'{}'", hex);
}

std::string inserts(EngineKind engine, const TableRef& table, std::span<const GridColumn> columns,
                    std::span<const std::size_t> column_list, std::span<const PageRow> rows) {
  std::vector<std::string> names;
  for (std::size_t index : column_list) names.push_back(quote_ident(engine, columns[index].name));
  const std::string target = quote_qualified(engine, table);
  const std::string name_list = fmt::format("{}", fmt::join(names, ", "));
  std::vector<std::string> lines;
  for (const PageRow& row : rows) {
    std::vector<std::string> values;
    for (std::size_t index : column_list) {
      const auto& cell = cell_at(row, index);
      if (cell) {
        if (const auto hex = binary_cell_hex(*cell)) {
          values.push_back(binary_literal(engine, *hex));
          continue;
        }
      }
      values.push_back(staged_value_literal(columns[index].value_class, cell, engine == EngineKind::MySql));
    }
    lines.push_back(fmt::format("INSERT INTO {} ({}) VALUES ({});", target, name_list, fmt::join(values, ", ")));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string json_rows(std::span<const GridColumn> columns, std::span<const std::size_t> column_list,
                      std::span<const PageRow> rows) {
  base::json::Array array;
  array.reserve(rows.size());
  for (const PageRow& row : rows) {
    base::json::Object object;
    object.reserve(column_list.size());
    for (std::size_t index : column_list) {
      object.set(columns[index].name, cell_to_json(columns[index].value_class, cell_at(row, index)));
    }
    array.push_back(std::move(object));
  }
  return base::json::to_pretty_string(std::move(array));
}

std::string markdown_text(std::string_view text) {
  std::string out;
  for (char c : text) {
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

std::string markdown(std::span<const GridColumn> columns, std::span<const std::size_t> column_list,
                     std::span<const PageRow> rows) {
  std::vector<std::string> lines;
  std::vector<std::string> cells;
  std::vector<std::string> rules;
  for (std::size_t index : column_list) {
    cells.push_back(markdown_text(columns[index].name));
    rules.emplace_back("---");
  }
  lines.push_back(fmt::format("| {} |", fmt::join(cells, " | ")));
  lines.push_back(fmt::format("|{}|", fmt::join(rules, "|")));
  for (const PageRow& row : rows) {
    cells.clear();
    for (std::size_t index : column_list) {
      const auto value = display_value(cell_at(row, index));
      cells.push_back(value ? markdown_text(*value) : std::string("NULL"));
    }
    lines.push_back(fmt::format("| {} |", fmt::join(cells, " | ")));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

std::string quote_delimited_field(char32_t separator, std::string_view null_text, std::string_view field) {
  const bool quote = field.find(utf8_of(separator)) != std::string_view::npos ||
                     field.find_first_of("\n\r") != std::string_view::npos || field.starts_with('"') ||
                     field == null_text || (field.empty() && null_text.empty());
  return quote ? double_quoted(field) : std::string(field);
}

std::string quote_csv_field(std::size_t null_text_length, std::string_view field) {
  const bool quote = field.find_first_of("\n\r\",") != std::string_view::npos || (field.empty() && null_text_length == 0);
  return quote ? double_quoted(field) : std::string(field);
}

std::string format_copied_rows(CopyRowsFormat format, EngineKind engine, const TableRef& table,
                               std::span<const GridColumn> columns, std::span<const std::size_t> column_list,
                               std::span<const PageRow> rows, const CopySettings& settings) {
  switch (format) {
    case CopyRowsFormat::Tsv: return delimited(false, columns, column_list, rows, settings);
    case CopyRowsFormat::Csv: return delimited(true, columns, column_list, rows, settings);
    case CopyRowsFormat::Insert: return inserts(engine, table, columns, column_list, rows);
    case CopyRowsFormat::Markdown: return markdown(columns, column_list, rows);
    case CopyRowsFormat::Json: return json_rows(columns, column_list, rows);
  }
  return {};
}

}  // namespace vesk::core
