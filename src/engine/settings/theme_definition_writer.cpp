/*
 * Builds JSON values from theme records and lays one side out as indented text. The member names
 * and their order match what the strict readers accept, so a name changed here must change there
 * too.
 */
#include <string>

#include "base/json/writer.h"
#include "engine/settings/theme_definition.h"

// The theme writers stand apart from the readers so that code built without
// std::expected (the clang fuzzer) can write themes too.
namespace vesk::engine {

using base::json::Value;

Value theme_tokens_to_value(const ThemeTokens& tokens) {
  base::json::Object out{{"surface", Value(tokens.surface)}, {"side", Value(tokens.side)},
                         {"ink", Value(tokens.ink)},         {"line", Value(tokens.line)},
                         {"accent", Value(tokens.accent)}};
  // Absent code colours leave the member out altogether, which the object form of the reader
  // accepts.
  if (const auto& code = tokens.code) {
    out.set("code", base::json::Object{{"keyword", Value(code->keyword)},
                                       {"string", Value(code->string)},
                                       {"number", Value(code->number)},
                                       {"literal", Value(code->literal)},
                                       {"type_name", Value(code->type_name)}});
  }
  return out;
}

Value theme_definition_to_value(const ThemeDefinition& theme) {
  return base::json::Object{{"id", Value(theme.id)},
                            {"name", Value(theme.name)},
                            {"light", theme_tokens_to_value(theme.light)},
                            {"dark", theme_tokens_to_value(theme.dark)}};
}

void write_theme_tokens_pretty(std::string& out, std::string_view key, const ThemeTokens& tokens, std::size_t level) {
  base::json::write_string(out, key);
  out += ": ";
  const std::string body = base::json::to_pretty_string(theme_tokens_to_value(tokens));
  const std::string indent(level * 2, ' ');
  // The value is laid out as if it stood at the margin, then each line after the first is shifted.
  // Level 1 adds two spaces after every line break, level 2 four, and level 0 nothing. Line breaks
  // inside a JSON string are escaped, so no colour text is altered.
  for (char c : body) {
    out.push_back(c);
    if (c == '\n') out += indent;
  }
}

}  // namespace vesk::engine
