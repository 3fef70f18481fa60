// One cell, a view to let go, and the grid's filter as text, groups and
// chips.

#include <gtest/gtest.h>

#include "core/dialect/filter_condition.h"
#include "server/params/cell_and_filter_params.h"
#include "server/params/read_text.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;

// A macro, because adjacent string literals are joined at compile time and a constant could not be
// placed between them. It holds neither braces nor an outer comma: `"{" TABLE R"(,"view":0})"`
// becomes `{"conn":1,"schema":"s","name":"t","view":0}`.
#define TABLE R"("conn":1,"schema":"s","name":"t")"

TEST(CellAndFilterParams, CellAndView) {
  // The record's own fields are looked for before the table reference, so an object with neither
  // `key` nor `conn` is told about `key`. An empty key list passes, but its entries must be
  // strings.
  expect_cases<CellParams>("cell", {
      {"{" TABLE R"(,"key":[],"column":"c"})", "ok"},
      {"{" TABLE R"(,"key":[1],"column":"c"})", "invalid type: number, expected a string"},
      {"{" TABLE R"(,"key":["1"],"column":null})", "invalid type: null, expected a string"},
      {R"({"schema":"s","name":"t"})", "missing field `key`"},
      {R"({"key":[],"schema":"s","name":"t"})", "missing field `column`"},
      {R"({"key":[],"column":"c","schema":"s","name":"t"})", "missing field `conn`"},
  });
  // Fields may come in any order, with the table's three mixed among them, and the unknown `z` is
  // skipped.
  EXPECT_EQ(read_ok<CellParams>(R"({"column":"c","key":["1","x"],"conn":2,"schema":"a","name":"b","z":{}})"),
            (CellParams{{"1", "x"}, "c", {2, "a", "b"}}));

  // A number written with an exponent is refused even when its value is whole, as 1e2 is. These
  // records have no array form, so `[3]` fails for its type and not for its length.
  expect_cases<ReleaseViewParams>("releaseView", {
      {"{" TABLE R"(,"view":0})", "ok"},
      {"{" TABLE R"(,"view":-1})", "invalid number"},
      {"{" TABLE R"(,"view":1.5})", "invalid number"},
      {"{" TABLE R"(,"view":1e2})", "invalid number"},
      {"{" TABLE R"(,"view":18446744073709551616})", "invalid number"},
      {"{" TABLE R"(,"view":"3"})", R"(invalid type: string "3", expected u64)"},
      {"[3]", "invalid type: sequence, expected struct ReleaseViewParams"},
  });
  EXPECT_EQ(read_ok<ReleaseViewParams>("{" TABLE R"(,"view":18446744073709551615})").view, 18446744073709551615u);
}

TEST(CellAndFilterParams, ConditionTextsGroupsAndChips) {
  // Empty text is a valid condition to read, but null is not, and the field cannot be left out.
  expect_cases<ParseWhereParams>("parseWhere", {
      {"{" TABLE R"(,"text":""})", "ok"},
      {"{" TABLE R"(,"text":null})", "invalid type: null, expected a string"},
      {"{" TABLE "}", "missing field `text`"},
  });
  expect_cases<SqlToChipsParams>("sqlToChips", {
      {"{" TABLE R"(,"sql":"a = 1"})", "ok"},
      {"{" TABLE R"(,"sql":1})", "invalid type: number, expected a string"},
      {R"(["a = 1"])", "invalid type: sequence, expected struct SqlToChipsParams"},
      {"null", "invalid type: null, expected struct SqlToChipsParams"},
  });
  // Groups are a list of lists of filters. Both the outer list and a group inside it may be empty;
  // a filter must name its `op`.
  expect_cases<WhereToSqlParams>("whereToSql", {
      {"{" TABLE R"(,"groups":[]})", "ok"},
      {"{" TABLE R"(,"groups":[[]]})", "ok"},
      {"{" TABLE R"(,"groups":[{}]})", "invalid type: map, expected a sequence"},
      {"{" TABLE R"(,"groups":[[{"column":"a"}]]})", "missing field `op`"},
      {"{" TABLE "}", "missing field `groups`"},
  });
  // Chips are one flat list of the same filters. The operator words are case-sensitive and have no
  // `Between`, and the missing `conn` is noticed after the chips have been read.
  expect_cases<ChipsToSqlParams>("chipsToSql", {
      {"{" TABLE R"(,"chips":[]})", "ok"},
      {"{" TABLE R"(,"chips":null})", "invalid type: null, expected a sequence"},
      {"{" TABLE R"(,"chips":[{"column":"a","op":"Between"}]})",
       "unknown variant `Between`, expected one of `Contains`, `Is`, `IsNot`, `IsEmpty`, `IsNotEmpty`, `Starts`, "
       "`Like`, `Gt`, `Lt`, `Gte`, `Lte`, `KeyEquals`, `IsNull`, `IsNotNull`"},
      {R"({"chips":[]})", "missing field `conn`"},
  });

  // The any-column text reaches the method as sent.
  const auto groups = read_ok<WhereToSqlParams>(
      "{" TABLE R"(,"groups":[[{"column":"\u0001any","op":"Contains","value":"x"}],[["id","IsNull"]]]})");
  EXPECT_EQ(groups.groups, (std::vector<std::vector<FilterDto>>{{{core::any_column_marker, FilterOp::Contains, "x"}},
                                                                {{"id", FilterOp::IsNull, ""}}}));
  // Here the operator comes as a map, `{"Gt":null}`, and the table reference follows the chips,
  // closing the object.
  const auto chips = read_ok<ChipsToSqlParams>(R"({"chips":[{"column":"\u0001any","op":{"Gt":null},"value":"2"}],)"
                                               TABLE "}");
  EXPECT_EQ(chips, (ChipsToSqlParams{{{core::any_column_marker, FilterOp::Gt, "2"}}, {1, "s", "t"}}));
}

#undef TABLE

}  // namespace
}  // namespace vesk::server::params
