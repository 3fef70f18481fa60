#include "base/text/unicode_text.h"

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

TEST(UnicodeText, LowerCasing) {
  EXPECT_EQ(to_lower_unicode("ÄÖÜ Straße ΣΑΣ"), "äöü straße σας");
}

TEST(UnicodeText, UpperCasingUsesTheFullMapping) {
  // One character may become several: ß has no single capital.
  EXPECT_EQ(to_upper_unicode("äöü straße σας f5"), "ÄÖÜ STRASSE ΣΑΣ F5");
  EXPECT_EQ(to_upper_unicode("a\xff"), "A\uFFFD");
}

TEST(UnicodeText, CodePoints) {
  EXPECT_EQ(count_code_points("aé€😀"), 4u);
  EXPECT_EQ(first_code_points("aé€😀", 2), "aé");
  EXPECT_EQ(first_code_points("ab", 5), "ab");
}

TEST(UnicodeText, ToAndFromCodePoints) {
  EXPECT_EQ(to_code_points("aé€😀"), U"aé€😀");
  EXPECT_EQ(from_code_points(U"aé€😀"), "aé€😀");
  // Invalid input reads as U+FFFD; values that are no scalar value write as it.
  EXPECT_EQ(to_code_points("a\xff\xc3"), U"a\uFFFD\uFFFD");
  EXPECT_EQ(from_code_points(std::u32string{U'a', char32_t{0xD800}, char32_t{0x110000}}), "a\uFFFD\uFFFD");
}

}  // namespace
}  // namespace vesk::base
