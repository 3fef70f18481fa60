/*
 * Converts between UTF-16 positions and UTF-8 byte offsets by one forward scan that counts lead
 * bytes and skips continuation bytes, so a conversion costs time in proportion to the text before
 * the offset.
 */
#include "server/dispatch/editor_offsets.h"

#include <limits>

namespace vesk::server {

namespace {

bool continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A four-byte sequence holds a character above U+FFFF: two UTF-16 units.
std::uint64_t units_of_lead(char c) { return static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1; }

}  // namespace

std::size_t utf16_offset_to_byte(std::string_view text, std::uint32_t position) {
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continues(text[i])) continue;
    units += units_of_lead(text[i]);
    // For a, a four-byte character and b the count runs 1, 3, 4: positions 1 and 2 both give byte
    // 1, and position 3 gives byte 5.
    if (units > position) return i;
  }
  return text.size();
}

std::optional<std::size_t> utf16_offset_to_byte(std::optional<std::uint32_t> position, std::string_view text) {
  if (!position) return std::nullopt;
  return utf16_offset_to_byte(text, *position);
}

std::optional<ByteRange> text_range_to_bytes(const std::optional<params::TextRangeDto>& range, std::string_view text) {
  if (!range) return std::nullopt;
  return ByteRange{utf16_offset_to_byte(text, range->from), utf16_offset_to_byte(text, range->to)};
}

std::uint32_t byte_to_utf16_offset(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  while (offset > 0 && offset < text.size() && continues(text[offset])) --offset;
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (!continues(text[i])) units += units_of_lead(text[i]);
  }
  // A count above the 32-bit range is pinned to its largest value, since the cast alone would wrap
  // around.
  constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(units < most ? units : most);
}

}  // namespace vesk::server
