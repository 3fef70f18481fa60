/*
 * Recases, counts, converts and cuts UTF-8 text with ICU. Case changes pass through a UTF-16
 * string, while the code point readers walk the bytes with U8_NEXT, which steps over an ill-formed
 * sequence and yields a negative value for it. Counting and cutting share that step, so they agree
 * on what one code point is.
 */
#include "base/text/unicode_text.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vesk::base {

namespace {

const std::uint8_t* bytes(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// ICU takes signed 32-bit lengths, so a text must hold fewer than 2^31 bytes.
int32_t length_of(std::string_view text) { return static_cast<int32_t>(text.size()); }

// The root locale's mapping, so the result never depends on the machine.
std::string recased(std::string_view text, icu::UnicodeString& (icu::UnicodeString::*change)(const icu::Locale&)) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length_of(text)));
  (wide.*change)(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) { return recased(text, &icu::UnicodeString::toLower); }

std::string to_upper_unicode(std::string_view text) { return recased(text, &icu::UnicodeString::toUpper); }

std::size_t count_code_points(std::string_view text) {
  const auto* s = bytes(text);
  const int32_t length = length_of(text);
  std::size_t count = 0;
  // U8_NEXT moves i itself, so the loop header only counts: "aé" is three bytes and gives 2.
  for (int32_t i = 0; i < length; ++count) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
  }
  return count;
}

std::u32string to_code_points(std::string_view text) {
  const auto* s = bytes(text);
  const int32_t length = length_of(text);
  std::u32string out;
  // Each code point takes at least one byte, so this is enough room for the whole result.
  out.reserve(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string from_code_points(std::u32string_view text) {
  std::string out;
  // Exact for ASCII only; other characters need two to four bytes and may make the string grow.
  out.reserve(text.size());
  for (char32_t c : text) {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    // A value that is no scalar value (a surrogate, or beyond U+10FFFF) is
    // written as U+FFFD, so the result is always valid UTF-8.
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
    if (error) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
  }
  return out;
}

// The result is a view into the caller's text and must not outlive it. The cut falls between
// sequences: two code points of "aéb" are its first three bytes. A count past the end gives the
// whole text.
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
