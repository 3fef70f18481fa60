#include "base/text/unicode_text.h"

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

TEST(UnicodeText, LowerCasing) {
  EXPECT_EQ(to_lower_unicode("ÄÖÜ Straße ΣΑΣ"), "äöü straße σας");
}

TEST(UnicodeText, CodePoints) {
  EXPECT_EQ(count_code_points("aé€😀"), 4u);
  EXPECT_EQ(first_code_points("aé€😀", 2), "aé");
  EXPECT_EQ(first_code_points("ab", 5), "ab");
}

}  // namespace
}  // namespace vesk::base
