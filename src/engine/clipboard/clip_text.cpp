/*
 * Reads delimited text into rows of nullable cells and works out which table columns they aim at.
 * A ClipFormat is made first, from the settings and the note of the last copy. The parser cuts
 * fields by it and turns NULL markers into null cells only after all fields are read. The first
 * row's texts then go to map_paste_columns, which tries names before positions. Text or rows that
 * don't fit come back as a message in the variant.
 */
#include "engine/clipboard/clip_text.h"

#include <algorithm>

#include "core/dialect/cell_texts.h"
#include "engine/clipboard/last_copy.h"
#include "engine/results/text_settings.h"
#include "engine/settings/settings.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

namespace {

// Looks no further than the first line break outside quotes. A tab inside quotes is data, so a
// first line of "a<tab>b",c keeps the fallback.
char choose_separator(std::string_view text, char fallback) {
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '\n') {
      break;
    } else if (!quoted && c == '\t') {
      return '\t';
    }
  }
  return fallback;
}

struct ReadCell {
  std::string text;
  // Kept because the quotes themselves are dropped, and a quoted NULL marker must stay text.
  bool quoted = false;
};

// Called only where a row ends, so a carriage return before a separator stays in its cell.
void strip_carriage_returns(std::string& field) {
  while (!field.empty() && field.back() == '\r') field.pop_back();
}

}  // namespace

ClipFormat clip_format_from_settings(const EngineState& engine) {
  const Settings settings = load_settings(*engine.store);
  const std::string_view delimiter = copy_delimiter_text(settings.tables.copy_delimiter);
  // Only the first character of the setting is used; a comma stands in when it is empty.
  return ClipFormat{delimiter.empty() ? ',' : delimiter.front(),
                    std::string(copy_null_text(settings.tables.copy_null_text))};
}

ClipFormat clip_format_for_paste(const EngineState& engine, std::string_view text) {
  ClipFormat format = clip_format_from_settings(engine);
  if (const std::optional<char> separator = last_copied_text().separator_of(text)) {
    format.delimiter = *separator;
    // Without this, an unquoted tab in the first line of a comma-separated copy would be taken for
    // the separator.
    format.fixed_delimiter = true;
  }
  return format;
}

std::variant<ClipRows, std::string> parse_clipboard_text(std::string_view text, const ClipFormat& format) {
  const char separator = format.fixed_delimiter ? format.delimiter : choose_separator(text, format.delimiter);
  std::vector<std::vector<ReadCell>> read;
  std::vector<ReadCell> row;
  ReadCell field;
  bool field_started = false;
  bool in_quotes = false;
  auto end_field = [&] {
    row.push_back(std::move(field));
    // A moved-from string has no specified content, so the field is made anew.
    field = ReadCell{};
    field_started = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c != '"') {
        // Separators and line breaks inside quotes are part of the value.
        field.text.push_back(c);
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field.text.push_back('"');
        ++i;
      } else {
        in_quotes = false;
      }
      continue;
    }
    // A quote opens a quoted field only at the field's start: 5" keeps its quote as text, and "a"b
    // reads as ab.
    if (c == '"' && !field_started) {
      field.quoted = true;
      field_started = true;
      in_quotes = true;
    } else if (c == separator) {
      end_field();
    } else if (c == '\n') {
      strip_carriage_returns(field.text);
      end_field();
      read.push_back(std::move(row));
      row.clear();
    } else {
      field.text.push_back(c);
      field_started = true;
    }
  }
  if (in_quotes) return std::string(unclosed_quote_text);
  strip_carriage_returns(field.text);
  // A final line break adds no row: "a\n" is one row, while "a\n\n" is two, the second with one
  // empty cell. A text ending in a separator still gets its last empty cell.
  if (!(field.text.empty() && !field.quoted && row.empty())) {
    end_field();
    read.push_back(std::move(row));
  }

  ClipRows rows;
  rows.reserve(read.size());
  for (auto& cells : read) {
    RowValues values;
    values.reserve(cells.size());
    for (ReadCell& cell : cells) {
      // With NULL as the marker, a bare NULL becomes a null cell and a quoted one stays text. \N
      // counts whatever the setting.
      const bool is_null = !cell.quoted && (cell.text == format.null_text || cell.text == "\\N");
      // Pasted text is text: one that begins with NUL takes its marked form,
      // so it is never read as one of the markers.
      values.push_back(is_null ? Cell{} : Cell(core::marked_text(std::move(cell.text))));
    }
    rows.push_back(std::move(values));
  }
  return rows;
}

std::vector<std::string> first_row_texts(const RowValues& row) {
  std::vector<std::string> texts;
  texts.reserve(row.size());
  for (const Cell& cell : row) texts.push_back(cell.value_or(std::string()));
  return texts;
}

std::variant<PasteColumns, std::string> map_paste_columns(std::span<const TableColumn> columns,
                                                          std::span<const std::string> first_row, std::size_t start) {
  const std::size_t c = columns.size();
  const std::size_t n = first_row.size();
  auto position_of = [&](const std::string& name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < c; ++i) {
      if (columns[i].name == name) return i;
    }
    return std::nullopt;
  };
  // Only a first cell that exactly matches a column name starts the header test, and a header
  // ignores `start`.
  if (n > 0 && c > 0 && position_of(first_row.front())) {
    // Checked in order: a repeated name met before an unknown one is a
    // duplicate; an unknown name met first makes the row plain values.
    PasteColumns header{{}, true};
    header.columns.reserve(n);
    bool is_header = true;
    for (const std::string& text : first_row) {
      const auto position = position_of(text);
      if (!position) {
        is_header = false;
        break;
      }
      if (std::ranges::find(header.columns, *position) != header.columns.end()) {
        return "Duplicate column: " + columns[*position].name;
      }
      header.columns.push_back(*position);
    }
    if (is_header) return header;
  }
  // The first test keeps the subtraction from wrapping. With 5 columns and a start of 3, two
  // values go to columns 3 and 4, and three values get the message with room for 2.
  if (start <= c && n <= c - start) {
    PasteColumns plain;
    plain.columns.reserve(n);
    for (std::size_t i = 0; i < n; ++i) plain.columns.push_back(start + i);
    return plain;
  }
  const std::size_t room = start >= c ? 0 : c - start;
  const std::string follow = start >= c ? std::string("the first column") : columns[start].name;
  return "The rows have " + std::to_string(n) + " values, but only " + std::to_string(room) + " columns follow " +
         follow;
}

}  // namespace vesk::engine
