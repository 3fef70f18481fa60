#pragma once
// The rules the gallery search and the extension install share: which names
// and licences are accepted, which links from the registry's answers are
// used, and how an answer is read.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

// 1 to 128 characters of ASCII letters, digits, "-", "." and "_", not
// starting with ".": namespaces, names and versions alike.
bool is_extension_name(std::string_view text);

// The trimmed text is one of the accepted SPDX identifiers, ASCII case
// ignored; no expressions.
bool is_open_source_license(std::string_view license);

// A string starting with `origin` ("https://host/") whose rest has no "..",
// "@" or "\"; the link as written.
std::optional<std::string> registry_link(const base::json::Value* value, std::string_view origin);

// A string, or an object's "url" string, starting with "https://" and a
// host part that is not empty and has no "@"; the text as written.
std::optional<std::string> source_link(const base::json::Value* value);

// The body as JSON (comments and trailing commas allowed); otherwise
// "{label} is not text" or "{label} is not valid JSON".
std::expected<base::json::Value, std::string> read_registry_json(std::string_view body, std::string_view label);

// The value at a JSON Pointer ("/files/download"); none when absent.
const base::json::Value* json_pointer(const base::json::Value& value, std::string_view pointer);

// A member's string trimmed of Unicode white space; empty when missing or
// not a string.
std::string trimmed_member(const base::json::Value& object, std::string_view key);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// "Open VSX {subject} is unavailable right now" with the detail.
core::VeskError gallery_unavailable(std::string_view subject, std::string detail);

}  // namespace vesk::engine
