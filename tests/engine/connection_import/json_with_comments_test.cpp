#include "engine/connection_import/json_with_comments.h"

#include <gtest/gtest.h>

#include "base/json/parse.h"

namespace vesk::engine::connection_import {
namespace {

TEST(JsonWithComments, CommentsAndTrailingCommasGoOutsideStrings) {
  struct Case {
    std::string_view text;
    std::string_view json;  // what it reads as
  };
  const Case cases[] = {
      {"// settings\n{}", "{}"},
      {"\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},
      {R"({"url":"postgres://h/db","c":"/* no */"})", R"({"url":"postgres://h/db","c":"/* no */"})"},
      {R"({"q":"say \"hi\" // here"})", R"({"q":"say \"hi\" // here"})"},
      {"{\"a\":1,}", "{\"a\":1}"},
      {"[1,2, /* last */\n]", "[1,2]"},
      {"{\"a\": [1,\n\t],\n}", "{\"a\":[1]}"},
      {"{\"a\":/*x*/1}", "{\"a\":1}"},
      {"{\"a\":1} // end without a line feed", "{\"a\":1}"},
      {"{\"s\":\",}\"}", "{\"s\":\",}\"}"},
      {"{\"a\":1/2}", ""},  // a lone slash is copied, and is not JSON
  };
  for (const auto& c : cases) {
    const auto value = parse_json_with_comments(c.text);
    if (c.json.empty()) {
      ASSERT_FALSE(value) << c.text;
      EXPECT_EQ(value.error(), "the text is not valid JSON");
      continue;
    }
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(*value, *base::json::parse(c.json)) << c.text;
  }
}

TEST(JsonWithComments, CommentsKeepTheirLineFeeds) {
  // The block becomes two line feeds and a space: a string right after it
  // still starts a string, and a comma followed by nothing stays.
  const auto value = parse_json_with_comments("[1/*a\nb\nc*/,\"x\"]");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, *base::json::parse(R"([1,"x"])"));
}

TEST(JsonWithComments, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"{} /* open", "a comment is not closed"},
      {"{}/*/", "a comment is not closed"},  // the opening star does not close it
      {"{\"a\":1},\n  ", "the text is not valid JSON"},
      {"{'a':1}", "the text is not valid JSON"},
      {"{a:1}", "the text is not valid JSON"},
      {" \xEF\xBB\xBF{}", "the text is not valid JSON"},
      {"", "the text is not valid JSON"},
  };
  for (const auto& c : cases) {
    const auto value = parse_json_with_comments(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vesk::engine::connection_import
