/*
 * Strips comments in one pass over the text, then drops trailing commas and parses what is left as
 * strict JSON.
 */
#include "engine/settings/lenient_json.h"

#include "base/json/lenient_text.h"
#include "base/json/parse.h"

namespace vesk::engine {

using base::json::copy_string_character;

std::string strip_json_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Characters inside a string are handled here, so the slashes in "a//b" start no comment.
    if (copy_string_character(text, i, out, in_string)) continue;
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '/' && next == '/') {
      std::size_t end = text.find('\n', i + 2);
      if (end == std::string_view::npos) break;
      i = end - 1;  // the line feed itself is copied next
    } else if (c == '/' && next == '*') {
      // "/*/" is not a whole comment: the search starts after the opening.
      const std::size_t end = text.find("*/", i + 2);
      out.push_back(' ');
      if (end == std::string_view::npos) break;
      i = end + 1;
    } else {
      if (c == '"') in_string = true;
      out.push_back(c);
    }
  }
  return out;
}

std::expected<base::json::Value, std::string> parse_lenient_json(std::string_view text) {
  auto parsed = base::json::parse_located(base::json::drop_trailing_commas(strip_json_comments(text)));
  if (!parsed) return std::unexpected("The theme is not valid JSON (" + parsed.error().message() + ")");
  return std::move(*parsed);
}

}  // namespace vesk::engine
