/*
 * Checks what parse keeps and what it refuses. Most accepted texts are written back with to_string
 * and compared with the input, which works because those inputs are already in the writer's
 * compact form. Other cases look directly at the repeated-key marks, the nesting limit, decoded
 * escapes and the positions that parse_located reports.
 */
#include "base/json/parse.h"

#include <gtest/gtest.h>

#include <boost/json/error.hpp>
#include <string>

#include "base/json/writer.h"

namespace vesk::base::json {
namespace {

// The streamed operands are evaluated only when the expectation fails, so error() is not called on
// a good result. A failed parse returns an empty string, which then fails the caller's comparison
// too instead of dereferencing a missing value.
std::string round_trip(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << v.error().message();
  return v ? to_string(*v) : std::string();
}

TEST(JsonParse, NumbersKeepTheTextTheyWereWrittenIn) {
  for (const char* text : {"14.0", "0.1", "-0.0", "0", "-0", "1e300", "1E+300", "2.5e-308", "1e400", "1.50",
                           "18446744073709551615", "18446744073709551616", "-9223372036854775809",
                           "123456789012345678901234567890.123456789e-5"}) {
    EXPECT_EQ(round_trip(text), text);
    // In the array one copy of the number ends at a comma and the other at a bracket, not at the
    // end of the text.
    const std::string in_array = std::string("[") + text + "," + text + "]";
    EXPECT_EQ(round_trip(in_array), in_array);
  }
}

TEST(JsonParse, MembersKeepTheirOrderAndARepeatedKeyIsCollapsedAndMarked) {
  auto v = parse(R"({"z":1,"a":{"q":1,"q":2},"m":[],"z":"last","n":null})");
  ASSERT_TRUE(v);
  const Object& o = v->as_object();
  // A repeated key keeps its first position but takes its last value: "z" stays in front and holds
  // "last", not 1.
  EXPECT_EQ(to_string(*v), R"({"z":"last","a":{"q":2},"m":[],"n":null})");
  EXPECT_TRUE(o.has_repeated_key());
  EXPECT_TRUE(o.begin()[0].repeated());
  EXPECT_FALSE(o.begin()[1].repeated());
  // The mark is set on the inner object as well, since its own "q" occurs twice.
  EXPECT_TRUE(o.find("a")->as_object().has_repeated_key());

  auto plain = parse(R"({"a":{"b":1},"c":2})");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->as_object().has_repeated_key());
  EXPECT_FALSE(plain->as_object().find("a")->as_object().has_repeated_key());
}

TEST(JsonParse, RepeatedKeysInLargeObjects) {
  // Large objects take the hash-indexed path while being read.
  std::string text = "{";
  // Writes k0 to k39, so the repeats of k7 and k39 that follow must leave the size at 40.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k7":"again","k39":"end"})";
  auto v = parse(text);
  ASSERT_TRUE(v);
  const Object& o = v->as_object();
  ASSERT_EQ(o.size(), 40u);
  EXPECT_TRUE(o.has_repeated_key());
  EXPECT_EQ(o.begin()[7].key(), "k7");
  EXPECT_TRUE(o.begin()[7].repeated());
  EXPECT_EQ(o.find("k7")->as_string(), "again");
  EXPECT_EQ(o.find("k39")->as_string(), "end");
  EXPECT_FALSE(o.begin()[8].repeated());
  // A copy keeps the marks.
  const Object copy = o;
  EXPECT_TRUE(copy.has_repeated_key());
  EXPECT_TRUE(copy.begin()[39].repeated());
}

TEST(JsonParse, ValuesHeldOnTheHeapSurviveTheReaderOutgrowingItsOwnSlots) {
  // Long texts and containers live on the heap; the reader's stack of
  // finished values moves them as it grows past its first slots, mid-array
  // and mid-object.
  for (int count : {31, 32, 33, 64, 65, 300}) {
    std::string text = R"({"head":")" + std::string(40, 'h') + R"(","items":[)";
    for (int i = 0; i < count; ++i) {
      if (i) text += ",";
      // Odd items are objects holding a 30-byte text and a nested array, even ones are texts of at
      // least 26 bytes, so both sorts of heap-held value get moved.
      text += i % 2 ? R"({"n":")" + std::string(30, static_cast<char>('a' + i % 26)) + R"(","l":[1,2]})"
                    : "\"" + std::to_string(i) + std::string(25, 'x') + "\"";
    }
    text += R"(],"tail":")" + std::string(50, 't') + "\"}";
    EXPECT_EQ(round_trip(text), text) << count;
  }
}

TEST(JsonParse, NestingDeeperThanTheLimitIsRefused) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit is inclusive: exactly kDefaultMaxDepth levels pass and one more fails.
  EXPECT_TRUE(parse(nested(kDefaultMaxDepth)));
  auto too_deep = parse(nested(kDefaultMaxDepth + 1));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), std::error_code(make_error_code(boost::json::error::too_deep)));

  const std::string objects = R"({"a":{"a":{"a":{}}}})";
  // The outermost object counts as a level, so this text is four deep although it has three keys.
  EXPECT_TRUE(parse(objects, {.max_depth = 4}));
  EXPECT_FALSE(parse(objects, {.max_depth = 3}));
  // The refusal comes before the whole text is read: no stack exhaustion.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')));
}

TEST(JsonParse, EscapedAndSplitTextsAreDecoded) {
  auto v = parse(R"(["\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t", "a long text that is kept outside the value\n"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_array()[0].as_string(), "\xC3\xA9\xF0\x9F\x98\x80/\"\\\b\f\n\r\t");
  EXPECT_EQ(v->as_array()[1].as_string(), "a long text that is kept outside the value\n");
}

TEST(JsonParse, MalformedTextsAreRefused) {
  for (const char* bad : {"", " ", "[1,]", "{\"a\":1,}", "1 2", "[1] x", "{\"a\"}", "01", "\"\xFF\"", "tru", "[\"a"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
  EXPECT_TRUE(parse("  {\"a\" : [ 1 , true , null ] }  \n"));
}

TEST(JsonParse, LocatedRefusalsNameTheLineAndColumn) {
  struct Case {
    const char* text;
    std::size_t line;
    std::size_t column;
  };
  // Lines and columns count from 1. In the second text, column 8 is the "t" that starts the
  // unfinished literal, not the point where it breaks off.
  for (const Case& c : {Case{"[1,]", 1, 4}, Case{"{\n  \"a\": tru\n}", 2, 8}, Case{"[1]\n\n x", 3, 2}}) {
    auto parsed = parse_located(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().line, c.line) << c.text;
    EXPECT_EQ(parsed.error().column, c.column) << c.text;
    EXPECT_NE(parsed.error().message().find(" at line " + std::to_string(c.line) + " column "), std::string::npos);
  }
  EXPECT_TRUE(parse_located(" [1, 2] \n"));
}

}  // namespace
}  // namespace vesk::base::json
