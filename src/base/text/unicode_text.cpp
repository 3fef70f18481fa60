#include "base/text/unicode_text.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vesk::base {

namespace {

const std::uint8_t* bytes(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

int32_t length_of(std::string_view text) { return static_cast<int32_t>(text.size()); }

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length_of(text)));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

std::size_t count_code_points(std::string_view text) {
  const auto* s = bytes(text);
  const int32_t length = length_of(text);
  std::size_t count = 0;
  for (int32_t i = 0; i < length; ++count) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
  }
  return count;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  const auto* s = bytes(text);
  const int32_t length = length_of(text);
  int32_t i = 0;
  for (std::size_t n = 0; n < count && i < length; ++n) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
  }
  return text.substr(0, static_cast<std::size_t>(i));
}

}  // namespace vesk::base
