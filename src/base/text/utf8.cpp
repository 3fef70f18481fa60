#include "base/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace vesk::base {

namespace {

// Length of the valid sequence at `pos`, or 0 when the bytes there do not
// begin one; for an invalid start, `*maximal` is the length of the maximal
// subpart to replace (at least 1).
std::size_t valid_sequence(std::string_view text, std::size_t pos, std::size_t* maximal) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  *maximal = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= text.size()) return 0;
    const std::uint8_t b = byte(pos + k);
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    *maximal = k + 1;
  }
  return need + 1;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8_byte(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Most text is ASCII: eight bytes at a time while no high bit is set.
    std::uint64_t block = 0;
    while (pos + sizeof block <= text.size() &&
           (std::memcpy(&block, text.data() + pos, sizeof block), (block & 0x8080808080808080ULL) == 0)) {
      pos += sizeof block;
    }
    if (pos >= text.size()) break;
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t maximal;
    const std::size_t len = valid_sequence(text, pos, &maximal);
    if (len == 0) return pos;
    pos += len;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8_byte(text).has_value(); }

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t maximal;
    const std::size_t len = valid_sequence(text, pos, &maximal);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      pos += maximal;
    } else {
      out.append(text, pos, len);
      pos += len;
    }
  }
  return out;
}

std::size_t valid_utf8_size(std::string_view text) {
  std::size_t size = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<std::size_t> invalid = first_invalid_utf8_byte(text.substr(pos));
    if (!invalid) return size + text.size() - pos;
    size += *invalid + 3;  // the valid run, then U+FFFD
    pos += *invalid;
    std::size_t maximal;
    (void)valid_sequence(text, pos, &maximal);
    pos += maximal;
  }
  return size;
}

}  // namespace vesk::base
