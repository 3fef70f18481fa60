#include "base/text/utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::base {
namespace {

TEST(Utf8, ValidTextIsKept) {
  for (const std::string& text : std::vector<std::string>{"", "plain", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", std::string("a\0b", 3)}) {
    EXPECT_TRUE(is_valid_utf8(text)) << text;
    EXPECT_EQ(to_valid_utf8(text), text);
    EXPECT_EQ(valid_utf8_size(text), text.size());
  }
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xC0\xAF", fffd + fffd},                 // overlong lead is never valid
      {"\xED\xA0\x80", fffd + fffd + fffd},      // a surrogate
      {"\xE2\x82", fffd},                        // cut at the end: one maximal subpart
      {"\xE2\x82" "x", fffd + "x"},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x98", fffd},
      {"\xFF" "caf\xC3\xA9\xE2\x82" "ab\xFF\xFF", fffd + "caf\xC3\xA9" + fffd + "ab" + fffd + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(is_valid_utf8(c.in));
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
    // Counted without mending, the size is the mended text's.
    EXPECT_EQ(valid_utf8_size(c.in), c.out.size()) << c.out;
  }
}

}  // namespace
}  // namespace vesk::base
