/*
 * Number texts are checked with a shared cursor: small helpers move `pos` past what they accept,
 * and a check passes only when the cursor also reaches the end, so trailing characters refuse the
 * text. Money, unique IDs, yes/no words and truth values are trimmed before they are matched,
 * while numbers and days are read as given. No state is kept between calls, and unreadable input
 * comes back as false or nothing.
 */
#include "core/dialect/value_texts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

// `same` compares a word with the text read.
template <class Same>
std::optional<bool> yes_no_word(Same same) {
  static constexpr std::array<std::string_view, 6> yes = {"1", "t", "y", "on", "yes", "true"};
  static constexpr std::array<std::string_view, 6> no = {"0", "f", "n", "no", "off", "false"};
  if (std::any_of(yes.begin(), yes.end(), same)) return true;
  if (std::any_of(no.begin(), no.end(), same)) return false;
  return std::nullopt;
}

// ASCII only and independent of the C locale; bytes of multi-byte characters are simply not
// digits.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Consumes one or more digits at `pos`; false when there are none.
bool digits(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos > start;
}

// True also when no exponent starts at `pos`. Once an "e" is there digits must follow, so "1e" and
// "1e+" fail.
bool optional_exponent(std::string_view text, std::size_t& pos) {
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    return digits(text, pos);
  }
  return true;
}

// Decimal exponent of the leading significant digit of a well-formed number
// text (0 for zero); only its sign is used, to tell an overflow from an
// underflow when a double cannot hold the value.
long magnitude(std::string_view text) {
  std::size_t pos = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const std::size_t integer_start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  const std::string_view integer = text.substr(integer_start, pos - integer_start);
  std::string_view fraction;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t fraction_start = ++pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    fraction = text.substr(fraction_start, pos - fraction_start);
  }
  long exponent = 0;
  if (pos < text.size()) {  // 'e' or 'E'
    ++pos;
    const bool negative = text[pos] == '-';
    if (text[pos] == '+' || text[pos] == '-') ++pos;
    // The cap keeps a long run of exponent digits from overflowing; the sign of the result is
    // unaffected.
    for (; pos < text.size(); ++pos) exponent = std::min(exponent * 10 + (text[pos] - '0'), 1'000'000'000L);
    if (negative) exponent = -exponent;
  }
  // Leading zeros do not count: "1234" gives 4 - 1 - 0 = 3 and "0012" gives 4 - 1 - 2 = 1.
  if (const auto k = integer.find_first_not_of('0'); k != std::string_view::npos) {
    return static_cast<long>(integer.size() - 1 - k) + exponent;
  }
  // Reached only when the integer part is empty or all zeros. "0.00012" has k = 3 and gives -4;
  // "0.001e5" gives -3 + 5 = 2.
  if (const auto k = fraction.find_first_not_of('0'); k != std::string_view::npos) {
    return -static_cast<long>(k + 1) + exponent;
  }
  return 0;
}

// The 36 characters are 32 hex digits and the four hyphens between the groups of 8, 4, 4, 4 and
// 12.
bool is_uuid_hyphenated(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12 because it indexes the table; `day_after` checks that before it calls.
int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// There is no overflow check: the callers pass pieces of two or four characters. A sign or a space
// gives nothing.
std::optional<int> read_number(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

bool is_whole_number_text(std::string_view text) {
  std::size_t pos = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) ++pos;
  return digits(text, pos) && pos == text.size();
}

bool is_finite_number_text(std::string_view text) {
  std::size_t pos = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) ++pos;
  // Digits may be missing on one side of the point but not on both: "5." and ".5" pass, "." does
  // not.
  const bool whole = digits(text, pos);
  bool fraction = false;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    fraction = digits(text, pos);
  }
  if (!whole && !fraction) return false;
  if (!optional_exponent(text, pos) || pos != text.size()) return false;
  // The form is right; only a value too large for a double is not finite.
  double value = 0;
  // `std::from_chars` accepts a leading minus but not a plus.
  const std::string_view unsigned_text = text.starts_with('+') ? text.substr(1) : text;
  const auto [end, error] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
  // The same error code reports overflow and underflow. "1e400" has magnitude 400 and is refused;
  // "1e-400" has magnitude -400 and passes, being merely too close to zero for a double.
  if (error == std::errc::result_out_of_range) return magnitude(text) < 0;
  return error == std::errc() && end == unsigned_text.data() + unsigned_text.size();
}

bool is_json_number_text(std::string_view text) {
  std::size_t pos = 0;
  if (!text.empty() && text[0] == '-') ++pos;
  // A leading zero must stand alone: for "012" the cursor stops after the "0" and the end test
  // below fails.
  if (pos < text.size() && text[pos] == '0') {
    ++pos;
  } else if (pos < text.size() && text[pos] >= '1' && text[pos] <= '9') {
    digits(text, pos);
  } else {
    return false;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (!digits(text, pos)) return false;
  }
  return optional_exponent(text, pos) && pos == text.size();
}

bool is_money_text(std::string_view text) {
  text = base::trim_white_space(text);
  // Parentheses take the place of a sign, so "($5.00)" passes but "(-5)" keeps its minus and fails
  // below.
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
    text = base::trim_white_space(text.substr(1, text.size() - 2));
  } else if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    text.remove_prefix(1);
  }
  const auto part_of_amount = [](char c) {
    return is_digit(c) || c == '.' || c == ',' || c == '-' || c == '+' || c == ' ';
  };
  // Whatever precedes the first amount character is taken as the symbol, and likewise from the
  // end. "-$1,234.56" has lost its sign already and now loses "$"; "12,50 €" loses the bytes of
  // "€" and then the space. A text without amount characters becomes empty.
  const auto symbol_end = std::find_if(text.begin(), text.end(), part_of_amount);
  text.remove_prefix(static_cast<std::size_t>(symbol_end - text.begin()));
  const auto symbol_start = std::find_if(text.rbegin(), text.rend(), part_of_amount);
  text.remove_suffix(static_cast<std::size_t>(symbol_start - text.rbegin()));
  text = base::trim_white_space(text);
  // Signs and spaces stopped the symbol search above, so leftover ones are refused here, as in
  // "$-5" or "1 000".
  if (text.empty() || !is_digit(text.front()) || !is_digit(text.back())) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || c == '.' || c == ','; });
}

bool is_uuid_text(std::string_view text) {
  text = base::trim_white_space(text);
  if (text.size() == 32) {
    for (char c : text) {
      if (!is_hex(c)) return false;
    }
    return true;
  }
  // 38 is the hyphenated form plus two braces. The "urn:uuid:" prefix is matched in lower case
  // only, and the length of what follows it is checked by `is_uuid_hyphenated`.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_uuid_hyphenated(text.substr(1, 36));
  if (text.starts_with("urn:uuid:")) return is_uuid_hyphenated(text.substr(9));
  return is_uuid_hyphenated(text);
}

std::optional<bool> parse_yes_no_text(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  // ASCII is lower-cased on the stack, without the Unicode tables: imports
  // read every cell of a yes/no column here. No word is longer than five
  // letters, so a longer ASCII text is none.
  constexpr std::size_t longest_word = 5;
  const bool ascii =
      std::none_of(trimmed.begin(), trimmed.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (ascii) {
    // This must come before the copy, as it keeps the loop inside the five-character buffer. An
    // empty text passes it and then matches no word.
    if (trimmed.size() > longest_word) return std::nullopt;
    char lowered[longest_word];
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
      const char c = trimmed[i];
      lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view word(lowered, trimmed.size());
    return yes_no_word([word](std::string_view known) { return known == word; });
  }
  const std::string lowered = base::to_lower_unicode(trimmed);
  return yes_no_word([&lowered](std::string_view word) { return word == lowered; });
}

std::optional<bool> parse_bool_text(std::string_view text) {
  const std::string word = ascii_lower(base::trim_white_space(text));
  if (word == "1" || word == "t" || word == "true") return true;
  if (word == "0" || word == "f" || word == "false") return false;
  return std::nullopt;
}

std::optional<std::string> day_after(std::string_view day) {
  // The exact length is tested first, which makes the fixed positions read here and below valid.
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
  const auto year = read_number(day.substr(0, 4));
  const auto month = read_number(day.substr(5, 2));
  const auto dom = read_number(day.substr(8, 2));
  if (!year || !month || !dom || *month < 1 || *month > 12 || *dom < 1) return std::nullopt;
  if (*dom > days_in_month(*year, *month)) return std::nullopt;
  // The day is raised first and then carried: "2024-02-28" stays in its month as day 29,
  // "2023-02-28" exceeds 28 and becomes "2023-03-01", and "2023-12-31" carries twice to
  // "2024-01-01".
  int y = *year, m = *month, d = *dom + 1;
  if (d > days_in_month(y, m)) {
    d = 1;
    if (++m > 12) m = 1, ++y;
  }
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", y, m, d);
  return std::string(out);
}

}  // namespace vesk::core
