/*
 * Turns the texts of server cells into counts and booleans, giving no count or false for
 * unexpected text instead of an error.
 */
#include "core/admin/integer_text.h"

#include <charconv>

#include "base/text/white_space.h"

namespace vesk::core {

std::optional<std::uint64_t> is_integer_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view part = base::trim_white_space(*text);
  // "12.7" is read as "12", while ".5" leaves nothing and so gives no count.
  if (const auto dot = part.find('.'); dot != std::string_view::npos) part = part.substr(0, dot);
  if (part.empty()) return std::nullopt;
  // from_chars takes a "-" but not a "+"; a sign must be followed by a digit.
  const bool negative = part.front() == '-';
  std::string_view digits = (part.front() == '+' || negative) ? part.substr(1) : part;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  // A negative number is parsed from its "-", a positive one from after any "+".
  const char* first = negative ? part.data() : digits.data();
  const char* last = part.data() + part.size();
  const auto [end, status] = std::from_chars(first, last, value);
  // Stopping before the end rejects "12a"; the status rejects 9223372036854775808, one past the
  // signed 64-bit maximum.
  if (status != std::errc() || end != last) return std::nullopt;
  if (value < 0) return 0;
  return static_cast<std::uint64_t>(value);
}

bool is_true_text(std::optional<std::string_view> text) {
  if (!text) return false;
  const std::string_view word = base::trim_white_space(*text);
  if (word == "true") return true;
  return word.size() == 1 && (word == "Y" || word == "y" || word == "t" || word == "1");
}

}  // namespace vesk::core
