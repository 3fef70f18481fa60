/*
 * Maps a Range header and a file size to a full, partial or unsatisfiable answer.
 * resolve_byte_range strips the unit, splits at the first dash and reads both sides with
 * read_side. Text it cannot read means the full file; unsatisfiable is kept for a readable range
 * that selects no byte.
 */
#include "server/http/byte_range.h"

#include <charconv>

namespace vesk::server {

namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Empty: none; digits that fit 64 bits: the value; anything else: a failure.
struct Side {
  bool ok = true;
  std::optional<std::uint64_t> value;
};

Side read_side(std::string_view text) {
  if (text.empty()) return {};
  for (const char c : text) {
    if (c < '0' || c > '9') return {false, {}};
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return {false, {}};
  return {true, value};
}

}  // namespace

ByteRange resolve_byte_range(std::optional<std::string_view> header, std::uint64_t size) {
  const ByteRange full;
  const ByteRange unsatisfiable{ByteRange::Kind::Unsatisfiable};
  if (!header) return full;
  std::string_view value = trim_blanks(*header);
  constexpr std::string_view unit = "bytes=";
  if (!value.starts_with(unit)) return full;
  value.remove_prefix(unit.size());
  if (value.find(',') != std::string_view::npos) return full;
  value = trim_blanks(value);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return full;
  const Side left = read_side(trim_blanks(value.substr(0, dash)));
  const Side right = read_side(trim_blanks(value.substr(dash + 1)));
  if (!left.ok || !right.ok) return full;
  if (!left.value && !right.value) return full;

  // Guards the subtraction from wrapping on an empty file; the 0 is not served, because start >=
  // size refuses it below.
  const std::uint64_t last = size == 0 ? 0 : size - 1;
  std::uint64_t start = 0;
  std::uint64_t end = last;
  if (!left.value) {
    const std::uint64_t n = *right.value;
    if (n == 0) return unsatisfiable;
    // A lone right side counts from the end: "bytes=-500" of 2000 bytes gives 1500 to 1999, and of
    // 300 bytes the whole 0 to 299.
    start = n > size ? 0 : size - n;
  } else {
    start = *left.value;
    // "bytes=10-" keeps the last byte as its end, and "bytes=0-9999" of 2000 bytes is cut to 0 to
    // 1999.
    if (right.value) end = std::min(*right.value, last);
  }
  if (start >= size || end < start) return unsatisfiable;
  return ByteRange{ByteRange::Kind::Partial, start, end};
}

}  // namespace vesk::server
