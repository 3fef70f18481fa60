#pragma once
// Reading the cells of administration rows. Administration statements cast
// every selected value to text on the server, so each row is a list of
// optional texts; a row may be shorter than its select list, and a cell past
// its end reads as absent, like SQL NULL.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/engine.h"

namespace vesk::core {

// Cell `index` of `row`: its text, or absent for SQL NULL and for a cell
// past the end of the row. The view lives as long as the row.
std::optional<std::string_view> cell_text(const RawRow& row, std::size_t index);

// The same cell as a text of its own.
std::optional<std::string> cell_copy(const RawRow& row, std::size_t index);

// The cell read with `is_true_text`: an absent or missing cell is false.
bool cell_true(const RawRow& row, std::size_t index);

// The cell read with `is_integer_text`: an absent or missing cell has no count.
std::optional<std::uint64_t> cell_count(const RawRow& row, std::size_t index);

}  // namespace vesk::core
