/*
 * Checks the reading, comparing and writing of themes, and the lenient JSON reader that accepts
 * comments and trailing commas. A theme is read either from text or from a parsed value, and both
 * routes have to give the same record. Much of the work is in the exact messages, which name the
 * offending member or the record that was expected. The last test also follows error positions
 * through comment removal.
 */
#include "engine/settings/theme_definition.h"

#include <gtest/gtest.h>

#include "base/json/lenient_text.h"
#include "base/json/parse.h"
#include "base/json/writer.h"
#include "engine/settings/lenient_json.h"

namespace vesk::engine {
namespace {

// The closing brace is left off on purpose, so a case can append a "code" member or an unknown one
// before closing the object.
constexpr std::string_view kSide = R"({"surface":"#111","side":"#222","ink":"#eee","line":"#333","accent":"red")";

// Both sides are pasted in as they are, without quoting or checks, so a case can put an array, a
// string or a faulty object in their place.
std::string theme_text(std::string_view light, std::string_view dark) {
  return R"({"id":"dusk","name":"Dusk","light":)" + std::string(light) + R"(,"dark":)" + std::string(dark) + "}";
}

TEST(ThemeDefinitionRead, ObjectAndPositionalFormsReadTheSameRecord) {
  const ThemeTokens plain{"#111", "#222", "#eee", "#333", "red", std::nullopt};
  ThemeTokens coded = plain;
  coded.code = CodeTokens{"k", "s", "n", "l", "t"};
  const std::string code = R"(,"code":{"keyword":"k","string":"s","number":"n","literal":"l","type_name":"t"}})";
  struct Case {
    std::string text;
    ThemeDefinition expected;
  };
  // A record may be an object or an array of its members in order, and the two forms may be mixed
  // within one theme. A null "code" reads the same as a missing one. In the positional form the
  // code slot must still be there, so null fills it.
  const Case cases[] = {
      {theme_text(std::string(kSide) + "}", std::string(kSide) + R"(,"code":null})"),
       ThemeDefinition{"dusk", "Dusk", plain, plain}},
      {theme_text(std::string(kSide) + code, R"(["#111","#222","#eee","#333","red",["k","s","n","l","t"]])"),
       ThemeDefinition{"dusk", "Dusk", coded, coded}},
      {R"(["dusk","Dusk",["#111","#222","#eee","#333","red",null],["#111","#222","#eee","#333","red",null]])",
       ThemeDefinition{"dusk", "Dusk", plain, plain}},
      // Control characters and direction marks never reach a name.
      {R"(["dusk","D\u0000u\u001bs\u202ek\u0085",["#111","#222","#eee","#333","red",null],)"
       R"(["#111","#222","#eee","#333","red",null]])",
       ThemeDefinition{"dusk", "Dusk", plain, plain}},
  };
  for (const auto& c : cases) {
    auto read = read_theme_definition(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
    // The same text goes through the parser and the value reader, which must not differ from the
    // direct text route.
    EXPECT_EQ(*theme_definition_from_value(base::json::parse(c.text).value()), c.expected);
  }
  // Written back, "code" appears only when present.
  EXPECT_EQ(base::json::to_string(theme_definition_to_value(cases[0].expected)),
            theme_text(std::string(kSide) + "}", std::string(kSide) + "}"));
}

TEST(ThemeDefinitionRead, RefusalsNameTheMemberAndTheRecord) {
  const std::string side = std::string(kSide) + "}";
  struct Case {
    std::string text;
    const char* message;
  };
  // Reading a theme is stricter than reading the settings around it: an unknown member is an error
  // and the message lists the accepted names. "typeName" is refused because the member is spelled
  // type_name. An array needs its full length, so a side with five entries fails even though its
  // sixth, the code, may be null.
  const Case cases[] = {
      {theme_text(std::string(kSide) + R"(,"background":"x"})", side),
       "unknown field `background`, expected one of `surface`, `side`, `ink`, `line`, `accent`, `code`"},
      {R"({"id":"a","name":"A","light":)" + side + "}", "missing field `dark`"},
      {R"({"id":"a","light":)" + side + "}", "missing field `name`"},
      {theme_text(std::string(kSide) + R"(,"code":{"keyword":"k","string":"s","number":"n","literal":"l","typeName":"t"}})",
                  side),
       "unknown field `typeName`, expected one of `keyword`, `string`, `number`, `literal`, `type_name`"},
      {R"({"id":"a","id":"b","name":"A","light":)" + side + ",\"dark\":" + side + "}", "duplicate field `id`"},
      {theme_text(R"({"surface":5})", side), "invalid type: integer `5`, expected a string"},
      {theme_text(R"("x")", side), "invalid type: string \"x\", expected struct ThemeTokens"},
      {"7", "invalid type: integer `7`, expected struct ThemeDefinition"},
      {R"(["a","b"])", "invalid length 2, expected struct ThemeDefinition with 4 elements"},
      {theme_text(R"(["a","b","c","d","e"])", side), "invalid length 5, expected struct ThemeTokens with 6 elements"},
      {theme_text(std::string(kSide) + R"(,"code":["k"]})", side),
       "invalid length 1, expected struct CodeTokens with 5 elements"},
  };
  for (const auto& c : cases) {
    auto read = read_theme_definition(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.message) << c.text;
  }
  // The second line starts with two spaces, so the first character that can't begin a value, the
  // "o", is at column 3. The position is pinned, and the words before it are left open.
  auto syntax = read_theme_definition("{\"id\":\n  oops}");
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().ends_with(" at line 2 column 3")) << syntax.error();
}

TEST(ThemeDefinitionRead, TrackedReadersLeaveThePathOfARefusal) {
  std::vector<std::string> path;
  auto read = read_theme_tokens_tracked(
      base::json::parse(std::string(kSide) + R"(,"code":{"keyword":1}})").value(), path);
  ASSERT_FALSE(read);
  // The path runs from the outside in: the fault is in "keyword", which sits inside "code".
  EXPECT_EQ(path, (std::vector<std::string>{"code", "keyword"}));
  // The vector belongs to the caller, so it is emptied here. Names left from the refusal would
  // otherwise still be in it when the next check expects none.
  path.clear();
  ASSERT_TRUE(read_theme_tokens_tracked(base::json::parse(std::string(kSide) + "}").value(), path));
  EXPECT_TRUE(path.empty());
}

TEST(ThemeTokens, EqualityIsByteForByte) {
  const ThemeTokens a{"#abc", "#222", "#eee", "#333", "red", std::nullopt};
  ThemeTokens b = a;
  EXPECT_TRUE(a.eq(b));
  // "#abc" and "#ABC" are the same colour in CSS but different bytes, so they compare as
  // different.
  b.surface = "#ABC";
  EXPECT_FALSE(a.eq(b));
  b = a;
  // Code colours that are present but empty are not the same as no code colours.
  b.code = CodeTokens{};
  EXPECT_FALSE(a.eq(b));
}

TEST(ThemeTokens, PrettyWritingNestsTheSideAtItsLevel) {
  ThemeTokens side{"a", "b", "c", "d", "e", CodeTokens{"k", "s", "n", "l", "t"}};
  std::string out;
  // The key is written without leading spaces, members are indented by four and the closing brace
  // by two. The caller supplies the indentation before the key and any comma after the brace.
  write_theme_tokens_pretty(out, "light", side);
  EXPECT_EQ(out,
            "\"light\": {\n    \"surface\": \"a\",\n    \"side\": \"b\",\n    \"ink\": \"c\",\n    \"line\": \"d\",\n"
            "    \"accent\": \"e\",\n    \"code\": {\n      \"keyword\": \"k\",\n      \"string\": \"s\",\n"
            "      \"number\": \"n\",\n      \"literal\": \"l\",\n      \"type_name\": \"t\"\n    }\n  }");
}

TEST(LenientJson, CommentsAndTrailingCommasGoOutsideStringsOnly) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"{\"a\": 1, // note\r\n}", R"({"a":1})"},
      {R"({"u": "http://x/*y*/", "q": "a\"//b"})", R"({"u":"http://x/*y*/","q":"a\"//b"})"},
      {"[1, 2 /* last */ ,\n]", "[1,2]"},
      {"[1, 2]/* open", "[1,2]"},
      {"/*/ x */ {}", "{}"},
  };
  for (const auto& c : cases) {
    auto read = parse_lenient_json(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(base::json::to_string(*read), c.json) << c.text;
  }
  // A block comment becomes one space, which with the spaces around it makes three between "a" and
  // "b". A line comment goes together with its carriage return, but the line feed stays.
  EXPECT_EQ(strip_json_comments("a /* x\ny */ b // c\r\nd"), "a   b \nd");
  // Only a comma followed by a closing bracket goes. The one after the bracket has nothing but
  // spaces behind it and stays.
  EXPECT_EQ(base::json::drop_trailing_commas("[1, ]  ,  "), "[1 ]  ,  ");
  // Unicode white space counts when looking past the comma, and stays.
  EXPECT_EQ(base::json::drop_trailing_commas("[1,\u00a0\u2028]"), "[1\u00a0\u2028]");
  auto bad = parse_lenient_json("{\n /* two\n lines */ \"a\": }");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("The theme is not valid JSON (")) << bad.error();
  EXPECT_TRUE(bad.error().ends_with(" at line 2 column 9)")) << bad.error();
}

}  // namespace
}  // namespace vesk::engine
