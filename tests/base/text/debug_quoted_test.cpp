/*
 * Compares debug_quoted with the exact text expected for escapes, control characters, printable
 * Unicode and an invalid byte, which becomes U+FFFD.
 */
#include "base/text/debug_quoted.h"

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

TEST(DebugQuoted, EscapesQuotesBackslashesAndControls) {
  // The control case gives its length, 3, because a plain C string would end at its leading zero
  // byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"saved", R"("saved")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string_view("\0\x1b\x7f", 3), R"("\0\u{1b}\u{7f}")"},
      {"Grün ✓", "\"Grün ✓\""},
      {"\xff", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(debug_quoted(text), quoted) << quoted;
}

}  // namespace
}  // namespace vesk::base
