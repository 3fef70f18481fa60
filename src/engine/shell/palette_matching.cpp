/*
 * Splits a palette query into lower-case words and tests whether all of them occur in a
 * candidate's parts. PaletteWords does the casing and splitting once, and both match overloads
 * then run the same plain substring search. A separate check tells whether the text begins like an
 * SQL query.
 */
#include "engine/shell/palette_matching.h"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text/unicode_text.h"
#include "base/text/white_space.h"

namespace vesk::engine {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Words may match in different parts and in any order: "us pub" matches the parts "public" and
// "users". Without words the loop is skipped and the result is true.
template <class Parts>
bool match_parts(const std::vector<std::string>& words, const Parts& parts) {
  for (const std::string& word : words) {
    const bool found = std::any_of(parts.begin(), parts.end(), [&](std::string_view part) {
      return part.find(word) != std::string_view::npos;
    });
    if (!found) return false;
  }
  return true;
}

// Folds only A to Z; other bytes must be equal as they are.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::string palette_lower(std::string_view text) {
  if (!is_ascii(text)) return base::to_lower_unicode(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

PaletteWords::PaletteWords(std::string_view query) {
  const std::string lowered = palette_lower(query);
  std::string_view rest = lowered;
  for (;;) {
    rest = base::trim_white_space_start(rest);
    if (rest.empty()) break;
    // The word ends at the first white-space character.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(rest.data());
    const auto length = static_cast<std::int32_t>(rest.size());
    std::int32_t end = 0;
    // next runs ahead by one character while end stays behind it, so the word stops just before
    // the white space. Ill-formed UTF-8 gives a negative c and stays part of the word.
    while (end < length) {
      std::int32_t next = end;
      UChar32 c;
      U8_NEXT(bytes, next, length, c);
      if (c >= 0 && u_isUWhiteSpace(c)) break;
      end = next;
    }
    words_.emplace_back(rest.substr(0, static_cast<std::size_t>(end)));
    // The loop advances only because the trim removes whatever u_isUWhiteSpace stops at; if the
    // two disagreed, empty words would follow without end.
    rest.remove_prefix(static_cast<std::size_t>(end));
  }
}

bool PaletteWords::match(std::initializer_list<std::string_view> lowered_parts) const {
  return match_parts(words_, lowered_parts);
}

bool PaletteWords::match(const std::vector<std::string_view>& lowered_parts) const {
  return match_parts(words_, lowered_parts);
}

bool starts_like_query(std::string_view query) {
  const std::string_view text = base::trim_white_space_start(query);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t end = 0;
  while (end < length) {
    std::int32_t next = end;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // U+00AA is the first letter beyond ASCII, so lower characters skip the ICU call.
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xAA && u_isUAlphabetic(c));
    if (!letter) break;
    end = next;
  }
  const std::string_view word = text.substr(0, static_cast<std::size_t>(end));
  // The whole run of letters is compared: "SELECT*" passes, "selected" does not.
  return ascii_equal_ignoring_case(word, "select") || ascii_equal_ignoring_case(word, "with");
}

}  // namespace vesk::engine
