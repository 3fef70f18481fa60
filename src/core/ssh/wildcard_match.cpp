#include "core/ssh/wildcard_match.h"

#include <vector>

namespace vesk::core {

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text, bool fold_ascii) {
  // matched[i]: the pattern read so far matches the first i bytes of text.
  std::vector<char> matched(text.size() + 1, 0);
  std::vector<char> next(text.size() + 1, 0);
  matched[0] = 1;
  for (const char p : pattern) {
    if (p == '*') {
      // A star extends any earlier match over every later prefix.
      char seen = 0;
      for (std::size_t i = 0; i <= text.size(); ++i) {
        seen = seen || matched[i];
        next[i] = seen;
      }
    } else {
      next[0] = 0;
      for (std::size_t i = 1; i <= text.size(); ++i) {
        const char t = text[i - 1];
        const bool same = p == '?' || p == t || (fold_ascii && fold(p) == fold(t));
        next[i] = matched[i - 1] && same;
      }
    }
    matched.swap(next);
  }
  return matched[text.size()] != 0;
}

}  // namespace vesk::core
