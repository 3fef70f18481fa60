#include "core/ssh/unicode_space.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vesk::core {

std::size_t unicode_space_at(std::string_view text, std::size_t pos) {
  std::int32_t i = static_cast<std::int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
  return (c >= 0 && u_isUWhiteSpace(c)) ? static_cast<std::size_t>(i) - pos : 0;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = unicode_space_at(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    std::int32_t end = static_cast<std::int32_t>(text.size());
    UChar32 c = 0;
    U8_PREV(text.data(), 0, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    text = text.substr(0, static_cast<std::size_t>(end));
  }
  return text;
}

}  // namespace vesk::core
