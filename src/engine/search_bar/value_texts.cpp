/*
 * Checks number and date texts by their exact form and does the calendar arithmetic on dates. A
 * date value is split at its first blank or "T": the left part goes to is_calendar_date_text, the
 * right to is_time_text. read_today_date repeats that split only after the check has passed, and
 * today_or_clock turns to the clock when it yields nothing. Texts are not trimmed, so a stray
 * blank makes them fail.
 */
#include "engine/search_bar/value_texts.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace vesk::engine {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text, so callers check the length or emptiness themselves.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Exactly two digits below `limit`.
bool two_digits_below(std::string_view text, int limit) {
  if (text.size() != 2 || !all_digits(text)) return false;
  return (text[0] - '0') * 10 + (text[1] - '0') < limit;
}

// Gives the index of the first non-digit from `at` on. An unchanged index means there was no
// digit, which is how is_decimal_number_text notices a missing part.
std::size_t skip_digits(std::string_view text, std::size_t at) {
  while (at < text.size() && is_digit(text[at])) ++at;
  return at;
}

// Takes the zone without its sign; the length picks the form: "05", "0530" or "05:30". Hours end
// at 23 and minutes at 59.
bool is_zone(std::string_view zone) {
  switch (zone.size()) {
    case 2:
      return two_digits_below(zone, 24);
    case 4:
      return two_digits_below(zone.substr(0, 2), 24) && two_digits_below(zone.substr(2), 60);
    case 5:
      return zone[2] == ':' && two_digits_below(zone.substr(0, 2), 24) && two_digits_below(zone.substr(3), 60);
    default:
      return false;
  }
}

// "59.25" splits into "59" and "25". "59." fails on its empty fraction, and "60" fails, so leap
// seconds are not accepted.
bool is_seconds(std::string_view text) {
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return two_digits_below(text, 60);
  const std::string_view fraction = text.substr(point + 1);
  return two_digits_below(text.substr(0, point), 60) && !fraction.empty() && all_digits(fraction);
}

bool is_time_text(std::string_view text) {
  // The zone is cut off first, from the end. The time itself has no sign, so the last one must
  // start the zone. After a "Z" no sign is looked for: "10:00+02Z" leaves "00+02" as minutes,
  // which fails below.
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
    text.remove_suffix(1);
  } else if (const std::size_t sign = text.find_last_of("+-"); sign != std::string_view::npos) {
    if (!is_zone(text.substr(sign + 1))) return false;
    text = text.substr(0, sign);
  }
  std::string_view parts[3];
  std::size_t count = 0;
  while (true) {
    const std::size_t colon = text.find(':');
    // Tested before the write, so a fourth part, as in "10:20:30:40", is refused instead of going
    // past the array.
    if (count == 3) return false;
    parts[count++] = text.substr(0, colon);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  // An hour alone is not a time; this also refuses the empty text left by a date with a trailing
  // "T".
  if (count < 2) return false;
  if (!two_digits_below(parts[0], 24) || !two_digits_below(parts[1], 60)) return false;
  return count == 2 || is_seconds(parts[2]);
}

std::size_t date_end(std::string_view text) { return text.find_first_of(" T"); }

}  // namespace

// The scan settles the form and from_chars then settles the range. In "-12.5e3" it passes the
// sign, "12", ".5" and "e3" and must end at the text's end. Words such as "inf", which from_chars
// would take, fail for want of digits.
bool is_decimal_number_text(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const std::size_t digits = at;
  at = skip_digits(text, at);
  if (at == digits) return false;
  if (at < text.size() && text[at] == '.') {
    const std::size_t fraction = ++at;
    at = skip_digits(text, at);
    if (at == fraction) return false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t exponent = at;
    at = skip_digits(text, at);
    if (at == exponent) return false;
  }
  if (at != text.size()) return false;
  // from_chars takes no leading plus.
  const std::string_view unsigned_text = text.front() == '+' ? text.substr(1) : text;
  double value = 0;
  // "1e999" passes the scan but is out of range for a double, so the error code refuses it.
  const auto [end, ec] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
  return ec == std::errc() && end == unsigned_text.data() + unsigned_text.size() && std::isfinite(value);
}

bool is_calendar_date_text(std::string_view text) {
  // The length is tested first, so the fixed positions read here and below exist.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const std::string_view y = text.substr(0, 4);
  const std::string_view m = text.substr(5, 2);
  const std::string_view d = text.substr(8, 2);
  if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return false;
  const int year = std::stoi(std::string(y));
  const unsigned month = static_cast<unsigned>((m[0] - '0') * 10 + (m[1] - '0'));
  const unsigned day = static_cast<unsigned>((d[0] - '0') * 10 + (d[1] - '0'));
  // ok() refuses what the digits alone allow, such as month 13 or 2023-02-29.
  return std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}.ok();
}

bool is_date_value_text(std::string_view text) {
  const std::size_t end = date_end(text);
  if (end == std::string_view::npos) return is_calendar_date_text(text);
  return is_calendar_date_text(text.substr(0, end)) && is_time_text(text.substr(end + 1));
}

// The time and zone must be valid but do not move the date: "2026-10-01T23:30-05:00" gives
// 2026-10-01. The check up front also means std::stoi sees only digits.
std::optional<std::chrono::year_month_day> read_today_date(std::string_view text) {
  if (!is_date_value_text(text)) return std::nullopt;
  const std::string date(text.substr(0, date_end(text)));
  return std::chrono::year_month_day{std::chrono::year{std::stoi(date.substr(0, 4))},
                                     std::chrono::month{static_cast<unsigned>(std::stoi(date.substr(5, 2)))},
                                     std::chrono::day{static_cast<unsigned>(std::stoi(date.substr(8, 2)))}};
}

std::chrono::year_month_day today_or_clock(const std::optional<std::string>& text) {
  // An unreadable text is treated like a missing one, without an error.
  if (text) {
    if (auto date = read_today_date(*text)) return *date;
  }
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
}

std::string format_date(std::chrono::year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::chrono::year_month_day week_start(std::chrono::year_month_day date) {
  const std::chrono::sys_days day{date};
  const std::chrono::weekday weekday{day};
  // Weekday subtraction wraps to 0 through 6 days, so the result is not after `date`. Thursday
  // 2026-10-01 goes back 3 days to 2026-09-28, and Sunday 2026-10-04 goes back 6 to the same
  // Monday.
  return std::chrono::year_month_day{day - (weekday - std::chrono::Monday)};
}

}  // namespace vesk::engine
