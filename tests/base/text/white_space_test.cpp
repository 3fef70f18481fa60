#include "base/text/white_space.h"

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in;
    std::string_view both;
    std::string_view end;
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t\r\n", "", ""},
      {" a b ", "a b", " a b"},
      // no-break space, ideographic space, next line
      {"\xC2\xA0x\xE3\x80\x80", "x", "\xC2\xA0x"},
      {"\xC2\x85x\xC2\x85", "x", "\xC2\x85x"},
      // a zero-width space is not White_Space; an invalid byte is kept
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {" x\xFF ", "x\xFF", " x\xFF"},
      {"\xA0 y", "\xA0 y", "\xA0 y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.both) << c.in;
    EXPECT_EQ(trim_white_space_end(c.in), c.end) << c.in;
  }
}

}  // namespace
}  // namespace vesk::base
