#pragma once

#include <cstddef>
#include <string_view>

namespace vesk::base {

// A place in a text as readers report it: lines counted from 1, the column
// in bytes of that line, 0 at a line's very start.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;

  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// The place of the first `offset` bytes' end: the line they end on and how
// many of that line's bytes they hold. An offset past the end counts as the
// end.
TextPosition position_after(std::string_view text, std::size_t offset);

}  // namespace vesk::base
