#pragma once
// The owner's colour themes: records, their JSON form and their strict
// readers. Colour texts are kept exactly as given; nothing here checks them.

#include <version>
#if defined(__cpp_lib_expected)
#include <expected>
#endif
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"

namespace vesk::engine {

// Syntax colours of code and JSON views.
struct CodeTokens {
  std::string keyword;
  std::string string;
  std::string number;
  std::string literal;
  std::string type_name;

  // Byte for byte: colours differing in letter case differ.
  bool eq(const CodeTokens& other) const { return *this == other; }
  friend bool operator==(const CodeTokens&, const CodeTokens&) = default;
};

// One side (light or dark) of a theme.
struct ThemeTokens {
  std::string surface;
  std::string side;
  std::string ink;
  std::string line;
  std::string accent;
  // None: derived from `accent` and the default palette.
  std::optional<CodeTokens> code;

  bool eq(const ThemeTokens& other) const { return *this == other; }
  friend bool operator==(const ThemeTokens&, const ThemeTokens&) = default;
};

struct ThemeDefinition {
  std::string id;
  std::string name;
  ThemeTokens light;
  ThemeTokens dark;

  ThemeDefinition clone() const { return *this; }
  friend bool operator==(const ThemeDefinition&, const ThemeDefinition&) = default;
};

// The readers need std::expected; the records alone also build where the
// library has none (the clang fuzzer reads settings patches into them).
#if defined(__cpp_lib_expected)
template <class T>
using ThemeRead = std::expected<T, std::string>;

// Strict readers over a parsed value: the object form, or the positional
// form (an array of every member in field order). An unknown member, a
// missing or repeated one, a wrong JSON type or a wrong length is refused
// with the record readers' message.
ThemeRead<ThemeDefinition> theme_definition_from_value(const base::json::Value& value);
ThemeRead<ThemeTokens> theme_tokens_from_value(const base::json::Value& value);
// null reads as no code colours.
ThemeRead<std::optional<CodeTokens>> code_tokens_from_value(const base::json::Value& value);

// The same over one JSON text; a syntax error carries its line and column.
ThemeRead<ThemeDefinition> read_theme_definition(std::string_view text);

// The same rules, leaving in `path` the members leading to a refusal (the
// side's own members, then those of its code colours); untouched on success.
ThemeRead<ThemeTokens> read_theme_tokens_tracked(const base::json::Value& value, std::vector<std::string>& path);
ThemeRead<std::optional<CodeTokens>> read_code_tokens_tracked(const base::json::Value& value,
                                                              std::vector<std::string>& path);
ThemeRead<std::string> read_color_text_tracked(const base::json::Value& value, std::vector<std::string>& path);
#endif

// Members in field order; "code" only when present, never null.
base::json::Value theme_definition_to_value(const ThemeDefinition& theme);
base::json::Value theme_tokens_to_value(const ThemeTokens& tokens);

// Appends `"key": {…}` in the pretty layout of theme files, nested
// `level` steps of two spaces deep (the member's own line is not indented
// here; the caller places it).
void write_theme_tokens_pretty(std::string& out, std::string_view key, const ThemeTokens& tokens,
                               std::size_t level = 1);

}  // namespace vesk::engine
