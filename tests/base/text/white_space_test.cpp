#include "base/text/white_space.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

namespace vesk::base {
namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in;
    std::string_view both;
    std::string_view end;
    std::string_view start;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {" a b ", "a b", " a b", "a b "},
      // no-break space, ideographic space, next line
      {"\xC2\xA0x\xE3\x80\x80", "x", "\xC2\xA0x", "x\xE3\x80\x80"},
      {"\xC2\x85x\xC2\x85", "x", "\xC2\x85x", "x\xC2\x85"},
      // a zero-width space is not White_Space; an invalid byte is kept
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {" x\xFF ", "x\xFF", " x\xFF", "x\xFF "},
      {"\xA0 y", "\xA0 y", "\xA0 y", "\xA0 y"},
      // a printable end is taken as it is; the other end is still trimmed
      {"x", "x", "x", "x"},
      {"x \xC2\xA0", "x", "x", "x \xC2\xA0"},
      {"\t 12", "12", "\t 12", "12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.both) << c.in;
    EXPECT_EQ(trim_white_space_end(c.in), c.end) << c.in;
    EXPECT_EQ(trim_white_space_start(c.in), c.start) << c.in;
  }
}

// ASCII is decided without ICU; every byte must get ICU's own answer, the
// separators 0x1C-0x1F and DEL included.
TEST(WhiteSpace, EveryAsciiCharacterAsIcuClassifiesIt) {
  for (int c = 0; c < 0x80; ++c) {
    const std::string around = std::string(1, static_cast<char>(c)) + "x" + std::string(1, static_cast<char>(c));
    const std::string_view expected = u_isUWhiteSpace(c) ? std::string_view("x") : std::string_view(around);
    EXPECT_EQ(trim_white_space(around), expected) << c;
    EXPECT_EQ(contains_white_space(around), u_isUWhiteSpace(c) != 0) << c;
  }
}

}  // namespace
}  // namespace vesk::base
