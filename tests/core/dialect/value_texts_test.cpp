/*
 * Checks the parsers that decide whether a typed text counts as a number, UUID, truth value or
 * date. They look at the whole text, and the tests pair accepted forms with near misses to fix
 * where each grammar ends.
 */
#include "core/dialect/value_texts.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

// A digit is needed on at least one side of the point and after an exponent sign. The size counts
// too: 1e400 overflows a double and is refused, while 1e-400 merely shrinks towards zero and is
// accepted.
TEST(ValueTexts, FiniteNumbers) {
  for (const char* yes : {"1", "-1", "+1", "4.5", "4.", ".5", "1e3", "1E-3", "-0", "1e-400", "1.7e308", "007"}) {
    EXPECT_TRUE(is_finite_number_text(yes)) << yes;
  }
  for (const char* no : {"", "+", "-", ".", "4x", "1e", "e3", "1e400", "inf", "NaN", "0x10", " 1", "1,5", "--1"}) {
    EXPECT_FALSE(is_finite_number_text(no)) << no;
  }
}

// JSON is the stricter grammar: 007, .5, 5. and +1 pass as finite numbers above but are refused
// here.
TEST(ValueTexts, WholeAndJsonNumbers) {
  EXPECT_TRUE(is_whole_number_text("-0"));
  EXPECT_TRUE(is_whole_number_text("+12"));
  EXPECT_FALSE(is_whole_number_text("4.0"));
  EXPECT_FALSE(is_whole_number_text("+"));
  for (const char* yes : {"0", "-0", "1.5", "1e-3", "10E+2", "-0.25"}) EXPECT_TRUE(is_json_number_text(yes)) << yes;
  for (const char* no : {"007", ".5", "5.", "+1", "1e", "", "-"}) EXPECT_FALSE(is_json_number_text(no)) << no;
}

// Outer spaces and letter case do not matter. Braces are accepted around the hyphenated form but
// not around 32 bare digits.
TEST(ValueTexts, UniqueIds) {
  for (const char* yes : {"123e4567-e89b-12d3-a456-426614174000", " 123E4567-E89B-12D3-A456-426614174000 ",
                          "123e4567e89b12d3a456426614174000", "{123e4567-e89b-12d3-a456-426614174000}",
                          "urn:uuid:123e4567-e89b-12d3-a456-426614174000"}) {
    EXPECT_TRUE(is_uuid_text(yes)) << yes;
  }
  for (const char* no : {"", "123e4567-e89b-12d3-a456-42661417400", "123e4567-e89b-12d3-a456_426614174000",
                         "{123e4567e89b12d3a456426614174000}", "g23e4567e89b12d3a456426614174000"}) {
    EXPECT_FALSE(is_uuid_text(no)) << no;
  }
}

TEST(ValueTexts, YesNoWordsAndTruthValues) {
  for (const char* yes : {"1", "t", "Y", " on ", "Yes", "TRUE"}) EXPECT_EQ(parse_yes_no_text(yes), true) << yes;
  for (const char* no : {"0", "f", "n", "No", "OFF", "false"}) EXPECT_EQ(parse_yes_no_text(no), false) << no;
  EXPECT_EQ(parse_yes_no_text("maybe"), std::nullopt);
  // ASCII takes a short path; other text is lower-cased by Unicode rules.
  for (const char* yes : {"\v tRuE\f", "\xC2\xA0yes\xE3\x80\x80", "ON"}) EXPECT_EQ(parse_yes_no_text(yes), true) << yes;
  EXPECT_EQ(parse_yes_no_text("FALSE\r\n"), false);
  // The explicit length of 4 keeps the zero character in the text, which a plain literal would end
  // at. Lower-casing does not turn fullwidth letters into ASCII ones, so they match no word.
  for (std::string_view no : {std::string_view("yes\0", 4), std::string_view("\x1Fyes"), std::string_view("truex"),
                              std::string_view("falsey"), std::string_view(""), std::string_view("\xFF"),
                              std::string_view("\xEF\xBC\xB9\xEF\xBC\xA5\xEF\xBC\xB3"),  // fullwidth YES
                              std::string_view("\xE2\x84\xAA")}) {                           // Kelvin sign
    EXPECT_EQ(parse_yes_no_text(no), std::nullopt) << no;
  }
  // The narrower parser takes true and false words but not yes.
  EXPECT_EQ(parse_bool_text(" TRUE "), true);
  EXPECT_EQ(parse_bool_text("f"), false);
  EXPECT_EQ(parse_bool_text("yes"), std::nullopt);
  EXPECT_EQ(parse_bool_text(""), std::nullopt);
}

// 1900 is no leap year and 2000 is, by the century rule. A day that does not exist gives no result
// instead of rolling over, and neither does text beyond the ten characters of the date.
TEST(ValueTexts, DayAfter) {
  EXPECT_EQ(day_after("2024-02-28"), "2024-02-29");
  EXPECT_EQ(day_after("2023-02-28"), "2023-03-01");
  EXPECT_EQ(day_after("2026-12-31"), "2027-01-01");
  EXPECT_EQ(day_after("1900-02-28"), "1900-03-01");
  EXPECT_EQ(day_after("2000-02-29"), "2000-03-01");
  for (const char* no : {"2026-02-30", "1900-02-29", "2026-13-01", "2026-00-10", "2026-1-01", "2026/10/01",
                         "2026-10-01T00", "2026-10-0x"}) {
    EXPECT_EQ(day_after(no), std::nullopt) << no;
  }
}

}  // namespace
}  // namespace vesk::core
