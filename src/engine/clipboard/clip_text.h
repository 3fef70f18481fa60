#pragma once
// Clipboard text as rows of cells: the separator and NULL marker the owner
// chose, the reader of delimited text (quotes, carriage returns, NULL
// cells), and how a first line is matched to a table's columns. Pure, but
// for the settings read.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/tables/table_draft.h"

namespace vesk::engine {

struct EngineState;

// Built afresh for every command, so a changed setting applies at once.
struct ClipFormat {
  char delimiter = ',';
  std::string null_text;  // "", "NULL" or "\N"
  // The delimiter is the separator whatever the first line holds.
  bool fixed_delimiter = false;
};

ClipFormat clip_format_from_settings(const EngineState& engine);
// The format a paste of `text` reads it in: the settings', but with the
// separator of the app's last copy when `text` is what that copy wrote.
ClipFormat clip_format_for_paste(const EngineState& engine, std::string_view text);

// Every row has at least one cell; rows may differ in width.
using ClipRows = std::vector<RowValues>;

inline constexpr std::string_view unclosed_quote_text = "A quoted clipboard value was not closed";

// The rows, or the unclosed-quote message. A tab outside quotes on the first
// line makes the text tab-separated whatever the setting says.
std::variant<ClipRows, std::string> parse_clipboard_text(std::string_view text, const ClipFormat& format);

struct PasteColumns {
  std::vector<std::size_t> columns;  // target column of each value, in order
  bool header = false;               // the first row names the columns
};

// Matches the first row (NULL cells as empty texts) to the columns: by name
// when it is a header, else by position from `start`. Gives the targets or
// the message.
std::variant<PasteColumns, std::string> map_paste_columns(std::span<const TableColumn> columns,
                                                          std::span<const std::string> first_row, std::size_t start);

// The first row's cells as `map_paste_columns` takes them.
std::vector<std::string> first_row_texts(const RowValues& row);

}  // namespace vesk::engine
