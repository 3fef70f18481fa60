// Row detail, table references, row JSON checks, value views and images,
// and JSON formatting.

#include <gtest/gtest.h>

#include "server/params/read_text.h"
#include "server/params/value_view_params.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;

// A macro, because the rows rely on adjacent string literals being joined, which does not work
// with a constant. It holds no braces and no trailing comma: "{" TABLE "}" is a complete object,
// and further fields must start with their own comma.
#define TABLE R"("conn":1,"schema":"s","name":"t")"

// A record's own fields are checked before those of the table. {"schema":"s","name":"t"} lacks
// both `key` and `conn`, and the message names `key`. These records have no array form, so a
// sequence is refused as a type.
TEST(ValueViewParams, RowDetailAndReferencesKeepNullCells) {
  expect_cases<RowDetailParams>("rowDetail", {
      {"{" TABLE R"(,"key":[]})", "ok"},
      {"{" TABLE R"(,"key":["1"],"row":null})", "ok"},
      {"{" TABLE R"(,"key":["1"],"row":[1]})", "invalid type: number, expected a string"},
      {"{" TABLE R"(,"key":["1"],"row":"a"})", R"(invalid type: string "a", expected a sequence)"},
      {R"({"schema":"s","name":"t"})", "missing field `key`"},
      {R"([["1"]])", "invalid type: sequence, expected struct RowDetailParams"},
  });
  // A null cell keeps its place as an empty optional, so "b" stays at index 2 and cells still line
  // up with their columns.
  EXPECT_EQ(read_ok<RowDetailParams>("{" TABLE R"(,"key":["1"],"row":["a",null,"b"]})").row,
            (RowCells{Text("a"), std::nullopt, Text("b")}));
  // A null for the whole row, unlike a null cell, means the same as leaving the row out.
  EXPECT_EQ(read_ok<RowDetailParams>("{" TABLE R"(,"key":["1"],"row":null})"),
            read_ok<RowDetailParams>("{" TABLE R"(,"key":["1"]})"));

  // The row is optional, so nothing of the record's own can be missing and {} gets as far as the
  // table's `conn`.
  expect_cases<TableReferencesParams>("tableReferences", {
      {"{" TABLE "}", "ok"},
      {"{" TABLE R"(,"row":[null,"x"]})", "ok"},
      {"{" TABLE R"(,"row":[true]})", "invalid type: boolean `true`, expected a string"},
      {"{}", "missing field `conn`"},
      {"[]", "invalid type: sequence, expected struct TableReferencesParams"},
  });
  // The missing fields come up in order: {} names `key`, and once that is given `text` is next,
  // although `conn` is absent both times.
  expect_cases<CheckRowJsonParams>("checkRowJson", {
      {"{" TABLE R"(,"key":["1"],"text":"{}"})", "ok"},
      {"{}", "missing field `key`"},
      {R"({"key":[]})", "missing field `text`"},
  });
}

// Apart from the table, only `column` is required; unknown keys such as `what` are passed over.
// The messages call the struct `Raw`, not by its C++ name.
TEST(ValueViewParams, ValueViewNeedsItsColumnOnly) {
  expect_cases<ValueViewRaw>("valueView", {
      {"{" TABLE R"(,"column":"c"})", "ok"},
      {"{" TABLE R"(,"column":"c","value":null,"key":null,"collapsed":null,"what":1})", "ok"},
      {"{" TABLE R"(,"column":"c","value":5})", "invalid type: number, expected a string"},
      {"{" TABLE R"(,"column":"c","collapsed":[1]})", "invalid type: number, expected a string"},
      {"{" TABLE R"(,"value":"v"})", "missing field `column`"},
      {R"({"column":"c"})", "missing field `conn`"},
      {R"(["c"])", "invalid type: sequence, expected struct Raw"},
  });
  // The repeated "$.a" is kept twice, so the reader does not remove duplicates.
  EXPECT_EQ(read_ok<ValueViewRaw>("{" TABLE R"(,"column":"c","value":"v","key":["1"],"collapsed":["$.a","$.a"]})"),
            (ValueViewRaw{"c", {ThreeState<Text>::State::Given, Text("v")}, std::vector<Text>{"1"}, std::vector<Text>{"$.a", "$.a"}, {1, "s", "t"}}));
  // A null value is a NULL cell to show; no value at all is the method's refusal.
  EXPECT_EQ(read_ok<ValueViewRaw>("{" TABLE R"(,"column":"c","value":null})").value.state, ThreeState<Text>::State::Null);
  // A plain optional could not tell this apart from the null above, which is why the value has
  // three states.
  EXPECT_EQ(read_ok<ValueViewRaw>("{" TABLE R"(,"column":"c"})").value.state, ThreeState<Text>::State::NotGiven);
  EXPECT_EQ(read_ok<ValueImageRaw>(R"({"value":null})").value.state, ThreeState<Text>::State::Null);
}

// No field of an image request is required, so {} and [] both read. In array form the order is
// value, conn, schema, name, key, column, and a seventh element is refused even when null.
TEST(ValueViewParams, ValueImageAndFormatJsonInBothForms) {
  expect_cases<ValueImageRaw>("valueImage", {
      {"{}", "ok"},
      {"[]", "ok"},
      {R"({"conn":null,"key":null,"other":{}})", "ok"},
      {R"({"conn":-1})", "invalid number"},
      {R"({"conn":"1"})", R"(invalid type: string "1", expected u64)"},
      {R"({"key":"1"})", R"(invalid type: string "1", expected a sequence)"},
      {R"(["v",1,"s","t",["1"],"c",null])", "invalid length 7, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct Raw"},
  });
  EXPECT_EQ(read_ok<ValueImageRaw>(R"(["v"])"), (ValueImageRaw{{ThreeState<Text>::State::Given, Text("v")}}));
  // The object lists its keys in the reverse of the array's order, so the equality shows that key
  // order does not matter and that each position reaches the right field.
  EXPECT_EQ(read_ok<ValueImageRaw>(R"(["v",1,"s","t",["1"],"c"])"),
            read_ok<ValueImageRaw>(R"({"column":"c","key":["1"],"name":"t","schema":"s","conn":1,"value":"v"})"));
  // `conn` reads without `schema` or `name`; the reader does not ask for the table as a whole.
  EXPECT_EQ(read_ok<ValueImageRaw>(R"({"conn":3})").conn, 3u);

  // The text is not parsed at this stage: an empty string passes. An extra key such as `indent` is
  // ignored, but an extra array element is refused.
  expect_cases<FormatJsonParams>("formatJson", {
      {R"({"text":""})", "ok"},
      {R"(["{}"])", "ok"},
      {R"({"text":"{}","indent":2})", "ok"},
      {"[]", "invalid length 0, expected struct FormatJsonParams with 1 element"},
      {R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
      {R"({"text":null})", "invalid type: null, expected a string"},
      {"{}", "missing field `text`"},
  });
  EXPECT_EQ(read_ok<FormatJsonParams>(R"(["[1]"])").text, "[1]");
}

#undef TABLE

}  // namespace
}  // namespace vesk::server::params
