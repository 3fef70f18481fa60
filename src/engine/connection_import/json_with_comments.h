#pragma once

#include <expected>
#include <string_view>

#include "base/json/value.h"

namespace vesk::engine::connection_import {

// Reads the JSON of editor settings files: "//" and "/* */" comments and
// trailing commas before "}" or "]" are removed outside strings, then the
// rest must be standard JSON. A leading byte-order mark is ignored. The
// error is "a comment is not closed" or "the text is not valid JSON".
std::expected<base::json::Value, std::string_view> parse_json_with_comments(std::string_view text);

}  // namespace vesk::engine::connection_import
