#include "base/text/white_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vesk::base {

namespace {

const std::uint8_t* bytes(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// The ASCII characters with the White_Space property: tab to carriage
// return, and space. Deciding them here keeps ICU out of the common case,
// which imports meet once per cell.
bool is_ascii_white_space(std::uint8_t b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

}  // namespace

std::string_view detail::trim_white_space_start_slow(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::uint8_t first = bytes(text)[at];
    if (first < 0x80) {
      if (!is_ascii_white_space(first)) break;
      ++at;
      continue;
    }
    std::int32_t next = at;
    UChar32 c;
    U8_NEXT(bytes(text), next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    at = next;
  }
  return text.substr(static_cast<std::size_t>(at));
}

std::string_view detail::trim_white_space_end_slow(std::string_view text) {
  auto end = static_cast<std::int32_t>(text.size());
  while (end > 0) {
    // A byte below 0x80 is never part of a longer sequence.
    const std::uint8_t last = bytes(text)[end - 1];
    if (last < 0x80) {
      if (!is_ascii_white_space(last)) break;
      --end;
      continue;
    }
    std::int32_t before = end;
    UChar32 c;
    U8_PREV(bytes(text), 0, before, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = before;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

bool contains_white_space(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 c;
    U8_NEXT(bytes(text), at, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
  }
  return false;
}

}  // namespace vesk::base
