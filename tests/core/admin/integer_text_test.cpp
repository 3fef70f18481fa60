/*
 * Checks how the texts that servers send for numbers and flags become values. Both readers take an
 * optional text, trim white space including Unicode's, and accept an absent text: the number
 * reader answers with an absent count, the flag reader with false.
 */
#include "core/admin/integer_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::core {
namespace {

TEST(IntegerText, ReadsCountsAndRefusesEverythingElse) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::uint64_t> count;
  };
  // Negative numbers become 0 and a fraction is cut, not rounded: "12.9" gives 12. The limit is
  // that of a signed 64-bit integer, so one more than 9223372036854775807 is absent rather than
  // wrapped or capped.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"42", 42},
      {" 7 ", 7},
      {"42\n", 42},
      {"12.9", 12},
      {"12.0", 12},
      {"0.000", 0},
      {"+3", 3},
      {"-5", 0},
      {"-1", 0},
      {"9223372036854775807", 9223372036854775807ull},
      {"-9223372036854775808", 0},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".5", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"+-3", std::nullopt},
      {"--3", std::nullopt},
      {"1e3", std::nullopt},
      {"12a", std::nullopt},
      {"abc", std::nullopt},
      {"1 2", std::nullopt},
      {"\xC2\xA0" "8\xE2\x80\x83", 8},  // Unicode white space is trimmed too
  };
  for (const auto& c : cases) {
    // The view points into the case's own string, which outlives the call.
    const std::optional<std::string_view> text =
        c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    EXPECT_EQ(is_integer_text(text), c.count) << (c.text ? "\"" + *c.text + "\"" : "<absent>");
  }
}

TEST(TrueText, ReadsTheBooleanTextsOfEveryServer) {
  struct Case {
    std::optional<std::string> text;
    bool value;
  };
  // Letter case matters unevenly: "Y" and "y" both count as true, but "T", "True" and "TRUE" do
  // not.
  const Case cases[] = {
      {"true", true},
      {" true ", true},
      {"\ttrue\n", true},
      {"\xC2\xA0true\xE2\x80\x83", true},  // Unicode white space is trimmed too
      {"Y", true},
      {"y", true},
      {"t", true},
      {"1", true},
      {" 1 ", true},
      {std::nullopt, false},
      {"", false},
      {"  ", false},
      {"false", false},
      {"f", false},
      {"0", false},
      {"N", false},
      {"n", false},
      {"True", false},
      {"TRUE", false},
      {"T", false},
      {"yes", false},
      {"on", false},
      {"2", false},
      {"11", false},
      {"tt", false},
      {"true1", false},
      {"t r u e", false},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> text =
        c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    EXPECT_EQ(is_true_text(text), c.value) << (c.text ? "\"" + *c.text + "\"" : "<absent>");
  }
}

}  // namespace
}  // namespace vesk::core
