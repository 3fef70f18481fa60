#pragma once
// How typed values written as text are read: numbers, yes/no words, truth
// values, unique IDs and days. Every reader trims Unicode white space first.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::core {

// Optional "+" or "-" and one or more ASCII digits.
bool is_whole_number_text(std::string_view text);

// A finite decimal number: optional sign, digits with an optional decimal
// point, optional exponent. The text is read as it is (not trimmed).
bool is_finite_number_text(std::string_view text);

// Exactly one number in JSON syntax (RFC 8259). Not trimmed.
bool is_json_number_text(std::string_view text);

// A money amount as PostgreSQL writes one in its monetary locale, trimmed:
// an optional sign or enclosing parentheses, a currency symbol before or
// after (any run without digits, separators or signs, spaces around it
// allowed), and digits grouped by "," or "." ("$12.50", "-$1,234.56",
// "12,50 €"). The database reads the amount in its own locale.
bool is_money_text(std::string_view text);

// The trimmed text as 32 hex digits, the 8-4-4-4-12 form, that form in
// braces, or that form after "urn:uuid:"; digits in either case.
bool is_uuid_text(std::string_view text);

// Trimmed and lower-cased: "1", "t", "y", "on", "yes", "true" read yes;
// "0", "f", "n", "no", "off", "false" read no; anything else nothing.
std::optional<bool> parse_yes_no_text(std::string_view text);

// Trimmed, ASCII lower-cased: "1", "t", "true" read true; "0", "f",
// "false" read false; anything else (also "yes" and "no") nothing.
std::optional<bool> parse_bool_text(std::string_view text);

// For a day text ("YYYY-MM-DD", a date that exists in the Gregorian
// calendar), the following day in the same form; nothing for any other text.
std::optional<std::string> day_after(std::string_view day);

}  // namespace vesk::core
