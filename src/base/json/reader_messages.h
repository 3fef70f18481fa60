#pragma once
// The messages of the record readers, word for word: the params of UI
// requests, the settings document and the theme records fail in these words.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vesk::base::json {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::string_view list);
std::string unknown_variant(std::string_view word, std::string_view list);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
inline constexpr std::string_view kInvalidNumber = "invalid number";

// "struct Name with N elements" ("1 element"), "N elements in sequence"
// ("1 element in sequence").
std::string struct_with_count(std::string_view expected_struct, std::size_t count);
std::string elements_in_sequence(std::size_t count);

}  // namespace vesk::base::json
