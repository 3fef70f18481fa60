/*
 * Copies text while dropping commas that stand before a closing bracket. copy_string_character
 * consumes the characters inside a string, so commas there are never examined.
 */
#include "base/json/lenient_text.h"

#include "base/text/white_space.h"

namespace vesk::base::json {

bool copy_string_character(std::string_view text, std::size_t& i, std::string& out, bool& in_string) {
  if (!in_string) return false;
  const char c = text[i];
  out.push_back(c);
  // The escaped character is copied along, so an escaped quote does not end the string.
  if (c == '\\' && i + 1 < text.size()) {
    out.push_back(text[++i]);
  } else if (c == '"') {
    in_string = false;
  }
  return true;
}

std::string drop_trailing_commas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (copy_string_character(text, i, out, in_string)) continue;
    const char c = text[i];
    if (c == '"') in_string = true;
    if (c == ',') {
      const std::string_view rest = trim_white_space_start(text.substr(i + 1));
      // Only the next character counts: "[1,,]" becomes "[1,]".
      if (!rest.empty() && (rest.front() == '}' || rest.front() == ']')) continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace vesk::base::json
