#include "base/text/visible_controls.h"

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

TEST(VisibleControls, EveryControlCharacterIsWrittenEscaped) {
  struct Case {
    std::string text;
    std::string shown;
    std::string shown_keeping_lines;
  };
  const Case cases[] = {
      {"plain é ✓ \\e", "plain é ✓ \\e", "plain é ✓ \\e"},
      {"a\x1b]0;title\x07\x1b[2J", "a\\e]0;title\\x07\\e[2J", "a\\e]0;title\\x07\\e[2J"},
      {"x\ny\r\tz", "x\\ny\\r\\tz", "x\ny\\r\\tz"},
      {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\u007f", "\\x00\\x01\\x1f\\u007f"},
      // U+0080 and U+009B (the one-byte CSI), then U+00A0, which is no control.
      {"\xc2\x80\xc2\x9b\xc2\xa0", "\\u0080\\u009b\xc2\xa0", "\\u0080\\u009b\xc2\xa0"},
      // A lone byte of an invalid sequence passes; it drives nothing.
      {"\xc2", "\xc2", "\xc2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible_controls(c.text), c.shown) << c.shown;
    EXPECT_EQ(visible_controls(c.text, true), c.shown_keeping_lines) << c.shown;
  }
}

TEST(WithoutControls, DropsControlsAndDirectionMarksOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain é ✓", "plain é ✓"},
      {std::string("a\0b\x01\x1f\x7f\nc", 8), "abc"},
      // U+0085 and U+009B go; U+00A0 stays.
      {"\xc2\x85" "x\xc2\x9b\xc2\xa0", "x\xc2\xa0"},
      // U+202E (right-to-left override) and U+2066 go; U+2010 (a hyphen) and U+2070 stay.
      {"\xe2\x80\xae" "evil\xe2\x81\xa6\xe2\x80\x90\xe2\x81\xb0", "evil\xe2\x80\x90\xe2\x81\xb0"},
  };
  for (const auto& [text, kept] : cases) EXPECT_EQ(without_controls(text), kept) << kept;
  EXPECT_TRUE(has_ascii_control("https://a\nb"));
  EXPECT_FALSE(has_ascii_control("https://a.example/\xc2\xa0"));
}

}  // namespace
}  // namespace vesk::base
