#pragma once
// Theme files from other editors carry comments and trailing commas; they
// are cleaned and then read as strict JSON.

#include <expected>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace vesk::engine {

// Outside strings: a line comment goes up to its line feed (a carriage
// return before it goes with the comment); a block comment, closed or not,
// becomes one space. Strings are copied whole.
std::string strip_json_comments(std::string_view text);

// Comments out, then trailing commas (`base::json::drop_trailing_commas`),
// then a strict parse; the error is "The theme is not valid
// JSON (…)" with the reader's message and the line and column in the
// cleaned text.
std::expected<base::json::Value, std::string> parse_lenient_json(std::string_view text);

}  // namespace vesk::engine
