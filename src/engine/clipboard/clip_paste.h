#pragma once
// Clipboard text pasted into a table's staged work: as new rows, or over
// loaded cells from an anchor cell, each paste one undo step and all or
// nothing; and whether a text reads as rows under a header or as cells.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/tables/staging.h"

namespace vesk::engine {

// Where a block of cells goes: the loaded rows from the anchor row down (the
// i-th pasted row into the row of the i-th key), the anchor's column, and
// the owner's selection, over which a smaller block repeats.
struct PasteAnchor {
  std::vector<RowKey> row_keys;
  std::uint64_t col = 0;
  std::uint64_t first_row = 0;  // grid position of the anchor row, for messages
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
};

// True for "cells", false for "rows" (a first line that names columns), or
// the refusal of a table that cannot be opened for edit.
std::variant<bool, std::string> inspect_paste_text(const EngineState& engine, const OpenTableRef& table,
                                                   std::string_view text);

// `places_hold`: the window that sent the paste shows the table's columns
// as they are; without that, rows without a header (which fill columns by
// place) are refused.
TableCommandResult paste_rows(const EngineState& engine, const OpenTableRef& table, std::string_view text,
                              std::uint64_t start_col, bool places_hold = true);

TableCommandResult paste_cells(const EngineState& engine, const OpenTableRef& table, std::string_view text,
                               const PasteAnchor& anchor);

}  // namespace vesk::engine
