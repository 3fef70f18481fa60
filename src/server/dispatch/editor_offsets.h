#pragma once
// Editor positions. The front end counts positions in UTF-16 code units;
// the engine works on byte offsets of the UTF-8 text. A position inside a
// character (between the two units of one above U+FFFF) goes to the start
// of that character, and one at or past the end to the text's length.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "server/params/text_range_dto.h"

namespace vesk::server {

struct ByteRange {
  std::size_t from = 0;
  std::size_t to = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The byte offset of the character at `position`.
std::size_t utf16_offset_to_byte(std::string_view text, std::uint32_t position);

// The same for an optional caret: none stays none.
std::optional<std::size_t> utf16_offset_to_byte(std::optional<std::uint32_t> position, std::string_view text);

// A selection's two ends, each converted on its own (their order is left
// to the caller); none stays none.
std::optional<ByteRange> text_range_to_bytes(const std::optional<params::TextRangeDto>& range, std::string_view text);

// Back for a reply (completion spans): the offset clamped to the text and
// moved to the start of its character, counted in UTF-16 code units.
std::uint32_t byte_to_utf16_offset(std::string_view text, std::size_t offset);

}  // namespace vesk::server
