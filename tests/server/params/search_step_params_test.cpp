// "searchStep": the bar's state, its one input, and the pick an input may
// carry. The input is read directly, so its tag is a word only; the pick
// inside it is held, so its tag may be a position and its numbers are
// named by their values.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "server/params/read_text.h"
#include "server/params/search_step_params.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;
namespace in = search_input;
namespace pick = search_pick;

// Each test splices a small piece of JSON into params that are otherwise valid, reads the whole
// text, and compares either the outcome text or the value read. The macro holds the table
// reference as bare members without braces, so a case opens the object itself and starts what
// follows with a comma. The with_ helpers build on it for a state, an input or a pick, and
// expect_parts runs a list of such pieces through one of them. Cases that must give a value are
// compared field by field as well, because "ok" alone would not show which variant or position was
// filled.
#define TABLE R"("conn":1,"schema":"s","name":"t")"

// Order and backquotes are part of the expected message, so a new operator word has to be added
// here and in the state test, which spells the same list out.
constexpr const char* kOps =
    "one of `Contains`, `Is`, `IsNot`, `IsEmpty`, `IsNotEmpty`, `Starts`, `Like`, `Gt`, `Lt`, `Gte`, `Lte`, "
    "`KeyEquals`, `IsNull`, `IsNotNull`";

// The input is pasted in as raw JSON, so a case can pass an object, an array, null or a bare
// string. State and text are the plainest valid values, which leaves the input as the cause of a
// failure.
std::string with_input(std::string_view input) {
  return "{" TABLE R"(,"state":{},"text":"","input":)" + std::string(input) + "}";
}

// The pick is wrapped in the object form of the input: `null` becomes {"kind":"pick","pick":null}.
// The array form of the outer input has to go through with_input.
std::string with_pick(std::string_view pick) { return with_input(R"({"kind":"pick","pick":)" + std::string(pick) + "}"); }

// The blur input carries no fields of its own, so a failure here comes from the state.
std::string with_state(std::string_view state) {
  return "{" TABLE R"(,"text":"","input":{"kind":"blur"},"state":)" + std::string(state) + "}";
}

// A part of the params (a state, an input, a pick) placed in otherwise
// valid params, and "ok" or the reader message it must give.
struct PartCase {
  // Also printed when the comparison fails, which tells the cases in one list apart.
  const char* part;
  // A std::string rather than a pointer, so that a case can join its message with kOps at run
  // time. The "Bad params for searchStep: " prefix is left out here.
  std::string expected;
};

// The placing function is a plain function pointer, so one loop serves states, inputs and picks. A
// failed EXPECT_EQ does not end the loop, so one run shows each case that is off.
void expect_parts(std::initializer_list<PartCase> cases, std::string (*place)(std::string_view)) {
  for (const PartCase& c : cases) {
    // "ok" is compared as it stands; any other text gets the prefix. "missing field `kind`"
    // becomes "Bad params for searchStep: missing field `kind`".
    const std::string expected = c.expected == "ok" ? "ok" : "Bad params for searchStep: " + c.expected;
    EXPECT_EQ(testing::outcome<SearchStepParams>("searchStep", place(c.part)), expected) << c.part;
  }
}

// Missing fields are reported in the order state, text, input: with both state and text absent,
// the message names state. Unknown keys such as "other" are passed over, and null is accepted for
// values and today but not for state or text. The params themselves must be an object, although
// the state and the input inside them may be arrays.
TEST(SearchStepParams, TheParamsObject) {
  expect_cases<SearchStepParams>("searchStep", {
      {"{" TABLE R"(,"state":{},"text":"","input":{"kind":"blur"}})", "ok"},
      {"{" TABLE R"(,"state":[],"text":"ab","input":["blur"],"values":null,"today":null,"other":5})", "ok"},
      {"{" TABLE R"(,"text":"","input":{"kind":"blur"}})", "missing field `state`"},
      {"{" TABLE R"(,"state":null,"text":"","input":{"kind":"blur"}})",
       "invalid type: null, expected struct SearchStateDto"},
      {"{" TABLE R"(,"input":{"kind":"blur"}})", "missing field `state`"},
      {"{" TABLE R"(,"state":{},"input":{"kind":"blur"}})", "missing field `text`"},
      {"{" TABLE R"(,"state":{},"text":""})", "missing field `input`"},
      {"{" TABLE R"(,"state":{},"text":null,"input":{"kind":"blur"}})", "invalid type: null, expected a string"},
      {"{" TABLE R"(,"state":{},"text":"","input":{"kind":"blur"},"values":["a",1]})",
       "invalid type: number, expected a string"},
      {"{" TABLE R"(,"state":{},"text":"","input":{"kind":"blur"},"values":"a"})",
       R"(invalid type: string "a", expected a sequence)"},
      {"{" TABLE R"(,"state":{},"text":"","input":{"kind":"blur"},"today":20261001})",
       "invalid type: number, expected a string"},
      // A bad input ends the read before the table reference is looked at.
      {R"({"state":{},"text":"","input":{"kind":"edit"}})", "missing field `index`"},
      {R"({"state":{},"text":"","input":{"kind":"blur"}})", "missing field `conn`"},
      {R"([{},"",{"kind":"blur"}])", "invalid type: sequence, expected struct SearchStepParams"},
      {"null", "invalid type: null, expected struct SearchStepParams"},
  });
  const auto read = read_ok<SearchStepParams>(
      "{" TABLE R"(,"state":{},"text":"ab","input":{"kind":"blur"},"values":["x","y"],"today":"2026-10-01"})");
  // The table reference is the last member of the struct although its keys come first in the JSON,
  // so the aggregate ends with {1, "s", "t"}.
  EXPECT_EQ(read, (SearchStepParams{{}, "ab", in::Blur{}, std::vector<Text>{"x", "y"}, Text("2026-10-01"), {1, "s", "t"}}));
}

// By position a state is chips, column, op, editing. An array may stop early, even at [], but a
// fifth element is refused. Null stands for absent in the last three, while chips must be a
// sequence. An operator is a word or a map with that word as its key and null as its value; here
// {"Contains":{}} fails, unlike in a held pick.
TEST(SearchStepParams, StateObjectAndArray) {
  expect_parts({
      {"{}", "ok"},
      {"[]", "ok"},
      {R"({"column":null,"op":null,"editing":null,"x":[1]})", "ok"},
      {R"([[],"email","Contains"])", "ok"},
      {R"([[{"column":"a","op":"Is","value":"1"}],"b",{"Gt":null},0])", "ok"},
      {R"([[],null,null,2,0])", "invalid length 5, expected fewer elements in array"},
      {R"({"chips":null})", "invalid type: null, expected a sequence"},
      {R"({"chips":[{"column":"a"}]})", "missing field `op`"},
      {R"({"op":{"Contains":{}}})", "invalid type: map, expected unit"},
      {R"({"op":"contains"})", "unknown variant `contains`, expected one of `Contains`, `Is`, `IsNot`, `IsEmpty`, "
                               "`IsNotEmpty`, `Starts`, `Like`, `Gt`, `Lt`, `Gte`, `Lte`, `KeyEquals`, `IsNull`, "
                               "`IsNotNull`"},
      {R"({"editing":-1})", "invalid number"},
      {R"({"editing":1.0})", "invalid number"},
      {R"({"editing":"1"})", R"(invalid type: string "1", expected usize)"},
      {R"({"column":5})", "invalid type: number, expected a string"},
      {R"("x")", R"(invalid type: string "x", expected struct SearchStateDto)"},
  }, &with_state);

  // Three elements reach op, so editing stays empty.
  EXPECT_EQ(read_ok<SearchStepParams>(with_state(R"([[],"email","Contains"])")).state,
            (SearchStateDto{{}, Text("email"), FilterOp::Contains, std::nullopt}));
  EXPECT_EQ(read_ok<SearchStepParams>(with_state(R"({"editing":3,"chips":[["\u0001any","Is","x"]]})")).state,
            (SearchStateDto{{{"\x01" "any", FilterOp::Is, "x"}}, std::nullopt, std::nullopt, Usize{3}}));
}

// The tag may stand after the other fields in an object, but comes first in an array. The two
// forms differ on surplus data: {"kind":"clear","index":4} reads as Clear, while ["clear",4] is
// refused.
TEST(SearchStepParams, EveryInputVariant) {
  struct InputCase {
    const char* input;
    SearchInputDto expected;
  };
  // The remove case uses 18446744073709551615, the largest 64-bit unsigned value, which must
  // arrive whole and not pass through a floating point number.
  const InputCase cases[] = {
      {R"({"text":"ab","kind":"text"})", in::Text{"ab"}},
      {R"(["text",""])", in::Text{""}},
      {R"({"kind":"pick","pick":{"kind":"column","name":"email"}})", in::Pick{pick::Column{"email"}}},
      {R"({"kind":"enter","index":0})", in::Enter{Usize{0}}},
      {R"({"kind":"backspace","index":1})", in::Backspace{}},
      {R"({"kind":"escape","menuOpen":false})", in::Escape{false}},
      {R"(["escape",true])", in::Escape{true}},
      {R"({"kind":"edit","index":2})", in::Edit{Usize{2}}},
      {R"(["edit",2])", in::Edit{Usize{2}}},
      {R"(["remove",18446744073709551615])", in::Remove{Usize{18446744073709551615u}}},
      {R"({"kind":"clear","index":4})", in::Clear{}},
      {R"(["clear"])", in::Clear{}},
      {R"({"kind":"repickColumn"})", in::RepickColumn{}},
      {R"(["repickOperator"])", in::RepickOperator{}},
      {R"({"kind":"blur"})", in::Blur{}},
  };
  for (const InputCase& c : cases) {
    // The first check pins the variant and its fields, the second the outcome text for the same
    // params.
    EXPECT_EQ(read_ok<SearchStepParams>(with_input(c.input)).input, c.expected) << c.input;
    EXPECT_EQ(testing::outcome<SearchStepParams>("searchStep", with_input(c.input)), "ok") << c.input;
  }

  // Lengths in the array messages leave the tag out: ["edit"] has length 0, ["edit",2,3] length 2
  // and ["clear",4] length 1. A number as the tag is refused whatever its value, in both forms.
  expect_parts({
      {R"({"kind":7})", "invalid type: number, expected variant identifier"},
      {R"({"kind":0,"text":"a"})", "invalid type: number, expected variant identifier"},
      {R"([3,"a"])", "invalid type: number, expected variant identifier"},
      {R"({"kind":"Clear"})", "unknown variant `Clear`, expected one of `text`, `pick`, `enter`, `backspace`, `escape`, "
                              "`edit`, `remove`, `clear`, `repickColumn`, `repickOperator`, `blur`"},
      {R"("blur")", R"(invalid type: string "blur", expected internally tagged enum SearchInputDto)"},
      {"null", "invalid type: null, expected internally tagged enum SearchInputDto"},
      {"[]", "missing field `kind`"},
      {R"({"index":1})", "missing field `kind`"},
      {R"({"kind":"edit"})", "missing field `index`"},
      {R"(["edit"])", "invalid length 0, expected struct variant SearchInputDto::Edit with 1 element"},
      {R"(["edit",2,3])", "invalid length 2, expected 1 element in sequence"},
      {R"(["clear",4])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":"escape","menuOpen":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"kind":"escape"})", "missing field `menuOpen`"},
      {R"({"kind":"text","text":5})", "invalid type: integer `5`, expected a string"},
      // The index is held: its number is classified and named by its value.
      {R"({"kind":"enter","index":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"kind":"remove","index":1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"kind":"edit","index":"2"})", R"(invalid type: string "2", expected usize)"},
      {R"({"kind":"pick"})", "missing field `pick`"},
  }, &with_input);
}

// Tag positions follow the order column 0, operator 1, value 2, any 3, so {"kind":2,"value":"x"}
// is a Value and 4 is the first index out of range. Value and Any both carry plain text, and the
// tag alone tells them apart.
TEST(SearchStepParams, HeldPicks) {
  struct PickCase {
    const char* pick;
    SearchPickDto expected;
  };
  const PickCase cases[] = {
      {R"({"kind":"column","name":"email"})", pick::Column{"email"}},
      {R"(["column","email"])", pick::Column{"email"}},
      {R"({"kind":"operator","op":"IsNotEmpty"})", pick::Operator{FilterOp::IsNotEmpty}},
      {R"({"kind":"operator","op":{"IsNotEmpty":null}})", pick::Operator{FilterOp::IsNotEmpty}},
      {R"({"kind":"operator","op":{"IsNotEmpty":{}}})", pick::Operator{FilterOp::IsNotEmpty}},
      {R"({"kind":"any","value":"42"})", pick::Any{"42"}},
      {R"({"kind":2,"value":"x"})", pick::Value{"x"}},
      {R"({"kind":3,"value":"42"})", pick::Any{"42"}},
      {R"([0,"id"])", pick::Column{"id"}},
      {R"({"kind":"value","value":"x","name":"y"})", pick::Value{"x"}},
      {R"({"value":"\u0001any","kind":"value"})", pick::Value{"\x01" "any"}},
  };
  for (const PickCase& c : cases) {
    // The expected pick is wrapped in in::Pick and then in SearchInputDto, so the comparison also
    // proves that the outer variant is the pick one.
    EXPECT_EQ(read_ok<SearchStepParams>(with_pick(c.pick)).input, SearchInputDto(in::Pick{c.expected})) << c.pick;
  }
  // The outer tag has to be the word "pick", while the inner tag 1 selects the operator by
  // position.
  EXPECT_EQ(read_ok<SearchStepParams>(with_input(R"(["pick",[1,"Gt"]])")).input,
            SearchInputDto(in::Pick{pick::Operator{FilterOp::Gt}}));

  // A negative or fractional tag fails by its type, and only a non-negative one, such as 4, by its
  // range. Positions work for the tag but not for the operator word: "op":4 is refused. The
  // operator map must hold exactly one key. A number in exponent form is reported differently from
  // a plain fraction: 1e2 is called a map, 1.5 a floating point.
  expect_parts({
      {R"({"kind":"value","value":7})", "invalid type: integer `7`, expected a string"},
      {R"({"kind":"value","value":-1})", "invalid type: integer `-1`, expected a string"},
      {R"({"kind":"any","value":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"kind":"any","value":1e2})", "invalid type: map, expected a string"},
      {R"({"kind":"any","value":null})", "invalid type: null, expected a string"},
      {R"({"kind":4,"value":"x"})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"kind":-1,"value":"x"})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":1.5,"value":"x"})", "invalid type: floating point `1.5`, expected variant identifier"},
      {R"({"kind":"Value","value":"x"})", "unknown variant `Value`, expected one of `column`, `operator`, `value`, `any`"},
      {R"({"name":"id"})", "missing field `kind`"},
      {R"({"kind":"column"})", "missing field `name`"},
      {R"(["column"])", "invalid length 0, expected struct variant SearchPickDto::Column with 1 element"},
      {R"(["column","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"operator","op":"isnotempty"})", std::string("unknown variant `isnotempty`, expected ") + kOps},
      {R"({"kind":"operator","op":{"Is":null,"Gt":null}})", "invalid value: map, expected map with a single key"},
      {R"({"kind":"operator","op":4})", "invalid type: integer `4`, expected string or map"},
      {R"({"kind":"operator","op":{"Is":1}})", "invalid type: integer `1`, expected unit"},
      {"null", "invalid type: null, expected internally tagged enum SearchPickDto"},
      {R"("column")", R"(invalid type: string "column", expected internally tagged enum SearchPickDto)"},
  }, &with_pick);
}

#undef TABLE

}  // namespace
}  // namespace vesk::server::params
