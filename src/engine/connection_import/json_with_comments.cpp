#include "engine/connection_import/json_with_comments.h"

#include <string>

#include "base/json/lenient_text.h"
#include "base/json/parse.h"

namespace vesk::engine::connection_import {
namespace {

using base::json::copy_string_character;

// Comments out, strings kept whole. An empty view means the text is fine.
std::string_view strip_comments(std::string_view text, std::string& out) {
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (copy_string_character(text, i, out, in_string)) continue;
    const char c = text[i];
    if (c == '"') {
      in_string = true;
      out.push_back(c);
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      // The end is searched after the opening "/*": "/*/" is not a whole comment.
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) return "a comment is not closed";
      // Line feeds stay, so that the lines after the comment keep their numbers.
      for (std::size_t j = i + 2; j < end; ++j)
        if (text[j] == '\n') out.push_back('\n');
      out.push_back(' ');
      i = end + 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const std::size_t end = text.find('\n', i + 2);
      if (end == std::string_view::npos) break;
      out.push_back('\n');
      i = end;
    } else {
      out.push_back(c);
    }
  }
  return {};
}

}  // namespace

std::expected<base::json::Value, std::string_view> parse_json_with_comments(std::string_view text) {
  if (text.size() >= 3 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string plain;
  if (const std::string_view error = strip_comments(text, plain); !error.empty()) return std::unexpected(error);
  auto value = base::json::parse(base::json::drop_trailing_commas(plain));
  if (!value) return std::unexpected(std::string_view("the text is not valid JSON"));
  return std::move(*value);
}

}  // namespace vesk::engine::connection_import
