// "searchSuggest": the request in its object and array forms, the stage and
// operator words, and the table reference beside them.

#include <gtest/gtest.h>

#include "server/params/read_text.h"
#include "server/params/search_suggest_params.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;

// Two passes cover the request: a list of params texts with the message each must give, then a few
// texts whose values are compared whole. The macro supplies the table members without braces, so
// each case opens its own object and can put the request before or after them. Both passes use the
// same reader, so the first fixes what is refused and the second where accepted fields end up.
#define TABLE R"("conn":1,"schema":"s","name":"t")"

TEST(SearchSuggestParams, RequestObjectAndArray) {
  // By position the request is stage, column, op, text, today. Column and op may be passed over
  // when the array ends early, so ["column"] is reported as length 3, the position of text, while
  // [] is reported as length 0 because stage itself is required. Today may be left off, and a
  // sixth element is refused. Numbers are not accepted for the stage, only a word or a map with
  // one key and a null value.
  expect_cases<SearchSuggestParams>("searchSuggest", {
      {"{" TABLE R"(,"request":{"stage":"value","text":""}})", "ok"},
      {"{" TABLE R"(,"request":{"stage":{"operator":null},"text":"","extra":[1]},"values":null})", "ok"},
      {"{" TABLE R"(,"request":["column",null,null,"ab"]})", "ok"},
      {"{" TABLE R"(,"request":["value","c","Gt","1","2026-10-01"],"values":["1","2"]})", "ok"},
      {"{" TABLE R"(,"request":{"stage":"Value","text":""}})",
       "unknown variant `Value`, expected one of `column`, `operator`, `value`"},
      {"{" TABLE R"(,"request":{"stage":3,"text":""}})", "invalid type: number, expected string or map"},
      {"{" TABLE R"(,"request":{"stage":{},"text":""}})", "invalid value: map, expected map with a single key"},
      {"{" TABLE R"(,"request":{"stage":{"value":{}},"text":""}})", "invalid type: map, expected unit"},
      {"{" TABLE R"(,"request":{"stage":"value","op":"contains","text":""}})",
       "unknown variant `contains`, expected one of `Contains`, `Is`, `IsNot`, `IsEmpty`, `IsNotEmpty`, `Starts`, "
       "`Like`, `Gt`, `Lt`, `Gte`, `Lte`, `KeyEquals`, `IsNull`, `IsNotNull`"},
      {"{" TABLE R"(,"request":{"stage":"value","text":"","today":5}})", "invalid type: number, expected a string"},
      {"{" TABLE R"(,"request":{"text":""}})", "missing field `stage`"},
      {"{" TABLE R"(,"request":{"stage":"value"}})", "missing field `text`"},
      {"{" TABLE R"(,"request":[]})", "invalid length 0, expected struct SuggestRequestDto with 5 elements"},
      // Only "text" must be reached: an array short of it is short by its position.
      {"{" TABLE R"(,"request":["column"]})", "invalid length 3, expected struct SuggestRequestDto with 5 elements"},
      {"{" TABLE R"(,"request":["column",null,null]})",
       "invalid length 3, expected struct SuggestRequestDto with 5 elements"},
      {"{" TABLE R"(,"request":["column",null,null,"",null,1]})", "invalid length 6, expected fewer elements in array"},
      {"{" TABLE R"(,"request":null})", "invalid type: null, expected struct SuggestRequestDto"},
      {"{" TABLE R"(,"request":{"stage":"value","text":""},"values":["a",1]})",
       "invalid type: number, expected a string"},
      {"{" TABLE R"(,"request":{"stage":"value","text":""},"values":"a"})",
       R"(invalid type: string "a", expected a sequence)"},
      {"{" TABLE "}", "missing field `request`"},
      {R"({"request":{"stage":"value","text":""}})", "missing field `conn`"},
      {R"([{"stage":"value","text":""}])", "invalid type: sequence, expected struct SearchSuggestParams"},
  });

  // The request stands before the table members here, which shows that key order does not matter.
  const auto bare = read_ok<SearchSuggestParams>(R"({"request":{"stage":"value","text":""},)" TABLE "}");
  EXPECT_EQ(bare, (SearchSuggestParams{{SuggestStage::Value, std::nullopt, std::nullopt, "", std::nullopt},
                                       std::nullopt,
                                       {1, "s", "t"}}));
  // Null elements and the missing fifth one both come out as nullopt.
  EXPECT_EQ(read_ok<SearchSuggestParams>("{" TABLE R"(,"request":["column",null,null,"ab"]})").request,
            (SuggestRequestDto{SuggestStage::Column, std::nullopt, std::nullopt, "ab", std::nullopt}));
  // Keys are out of order and the operator is in its map form. The expected "\x01" is kept apart
  // from "any" so that the hex escape does not take the "a" as another digit.
  EXPECT_EQ(read_ok<SearchSuggestParams>(
                "{" TABLE R"(,"request":{"op":{"IsNot":null},"column":"\u0001any","stage":"operator","text":"x","today":"2026-10-01"},"values":["a"]})"),
            (SearchSuggestParams{{SuggestStage::Operator, Text("\x01" "any"), FilterOp::IsNot, "x", Text("2026-10-01")},
                                 std::vector<Text>{"a"},
                                 {1, "s", "t"}}));
}

#undef TABLE

}  // namespace
}  // namespace vesk::server::params
