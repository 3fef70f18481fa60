#pragma once
// Reading the total a counting query returned.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/statement_outcome.h"

namespace vesk::engine {

inline constexpr std::string_view no_row_count_message = "The server did not return a row count";

// The first cell of the first row as an unsigned 64-bit count: white space
// around it and one leading "+" allowed, nothing else. No row, a NULL, a
// sign alone, a minus, a point or an overflow give nothing.
std::optional<std::uint64_t> read_row_count(const std::vector<core::Row>& rows);

}  // namespace vesk::engine
