#pragma once
// The binary cell text of a value as a run keeps it, cut from the value's
// head alone when the run keeps long values cut (see `RowKeeping`): no whole
// copy of a long value is made, neither of its bytes nor of its hex digits.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/engine/statement_outcome.h"

namespace vesk::core {

// The binary cell text of a value; with `cut`, a long one comes as
// `cut_long_value` would cut the whole cell text.
Cell binary_cell(std::string_view bytes, bool cut);

// The bytes of a value that the head of its cut binary cell shows.
inline constexpr std::size_t cut_binary_head_bytes = 1024;

// The cut binary cell of a long value of `byte_count` bytes (one whose cell
// text is past `long_value_bytes`), made from `head`, its first
// `cut_binary_head_bytes` bytes: for a reader that has only the head at hand.
Cell cut_binary_cell(std::string_view head, std::uint64_t byte_count);

}  // namespace vesk::core
