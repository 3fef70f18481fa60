/*
 * Gives parse_leading texts that start with a value and checks that value, written back with
 * to_string, and the length consumed. Texts whose first value is incomplete or absent must give an
 * error.
 */
#include "base/json/parse_leading.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"

namespace vesk::base::json {
namespace {

TEST(ParseLeading, ReadsOneValueAndIgnoresWhatFollows) {
  struct Case {
    const char* text;
    const char* value;  // written back; null: refused
    // Counts bytes consumed, including a space after the value: "12 34" gives 3, "12" gives 2.
    std::size_t length;
  };
  const Case cases[] = {
      {R"({"a":[1,{"b":2}]} eu-west-1 {"c":3})", R"({"a":[1,{"b":2}]})", 18},
      {R"({"a":1}})", R"({"a":1})", 7},
      {"12 34", "12", 3},
      {"12", "12", 2},
      {R"("x"y)", R"("x")", 3},
      {R"({"a":1)", nullptr, 0},
      {R"({"a":})", nullptr, 0},
      {"{ nope", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto result = parse_leading(c.text);
    if (c.value == nullptr) {
      EXPECT_FALSE(result.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().message();
    EXPECT_EQ(to_string(result->value), c.value) << c.text;
    EXPECT_EQ(result->length, c.length) << c.text;
  }
}

}  // namespace
}  // namespace vesk::base::json
