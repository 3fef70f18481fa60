#pragma once
// The checks a chip's value passes before it is kept (numbers and dates),
// and the calendar dates the search bar offers relative to today.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::engine {

// A finite decimal number: an optional sign, digits with an optional point
// and fraction, an optional exponent; no blanks or separators.
bool is_decimal_number_text(std::string_view text);

// YYYY-MM-DD naming a day that exists (leap years counted).
bool is_calendar_date_text(std::string_view text);
// A calendar date, optionally followed by a blank or "T" and a time with an
// optional zone (hh:mm, hh:mm:ss, hh:mm:ss.f; "Z", ±hh:mm, ±hhmm or ±hh).
bool is_date_value_text(std::string_view text);

// The date a `today` text names, when it passes `is_date_value_text`.
std::optional<std::chrono::year_month_day> read_today_date(std::string_view text);
// The caller's date when readable, else the system clock's date in UTC.
std::chrono::year_month_day today_or_clock(const std::optional<std::string>& text);

// The form 2026-10-01.
std::string format_date(std::chrono::year_month_day date);
// The Monday on or before `date`.
std::chrono::year_month_day week_start(std::chrono::year_month_day date);

}  // namespace vesk::engine
