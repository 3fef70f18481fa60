// The records many methods share: the table reference, filters, table
// references inside params and payloads, and queries.

#include <gtest/gtest.h>

#include "core/dialect/filter_condition.h"
#include "server/params/filter_dto.h"
#include "server/params/named_readers.h"
#include "server/params/query_dto.h"
#include "server/params/read_text.h"
#include "server/params/table_params.h"
#include "server/params/table_ref_dto.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;
namespace json = base::json;

// The tail of the message for an unknown operator word. Failing cases append it to the refused
// word, so adding, renaming or reordering an operator changes this text as well as the list
// spelled out in the table export tests.
constexpr const char* kOps =
    "one of `Contains`, `Is`, `IsNot`, `IsEmpty`, `IsNotEmpty`, `Starts`, `Like`, `Gt`, `Lt`, `Gte`, `Lte`, "
    "`KeyEquals`, `IsNull`, `IsNotNull`";

// The parse result is dereferenced with no check, so callers must pass well-formed JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

// TableParams is lenient about object keys but not about array length: the unknown `extra` is
// skipped, while a fourth array element is refused.
TEST(ParamsSharedRecords, TableParams) {
  // Values are checked as they are met, and missing fields only afterwards: `{"schema":5}` reports
  // the wrong type although `conn` and `name` are absent too. A number that is not a plain
  // unsigned integer (-1, 5.0, 1e3) gives "invalid number", whereas a quoted "5" is a type error.
  expect_cases<TableParams>("getChanges", {
      {R"({"conn":1,"schema":"public","name":"t","extra":{}})", "ok"},
      {R"([1,"public","t"])", "ok"},
      {"null", "invalid type: null, expected struct TableParams"},
      {R"({"conn":-1,"schema":"s","name":"n"})", "invalid number"},
      {R"({"conn":5.0,"schema":"s","name":"n"})", "invalid number"},
      {R"({"conn":1e3,"schema":"s","name":"n"})", "invalid number"},
      {R"({"conn":"5","schema":"s","name":"n"})", R"(invalid type: string "5", expected u64)"},
      {R"([1,"public"])", "invalid length 2, expected struct TableParams with 3 elements"},
      {R"([1,"public","t",4])", "invalid length 4, expected fewer elements in array"},
      {R"({"conn":1,"schema":"s"})", "missing field `name`"},
      {R"({"schema":5})", "invalid type: number, expected a string"},
      {R"({"Conn":1,"schema":"s","name":"n"})", "missing field `conn`"},
  });
  // A repeated key is no error; the later value wins, so `conn` ends as 2.
  EXPECT_EQ(read_ok<TableParams>(R"({"conn":1,"schema":"s","name":"n","conn":2})"), (TableParams{2, "s", "n"}));
  // Key names match by exact case. That is why `Conn` in the cases above is skipped as unknown and
  // the read then ends with `conn` missing.
  EXPECT_EQ(table_params_field_from_content("schema"), TableParamsField::Schema);
  EXPECT_EQ(table_params_field_from_content("Schema"), std::nullopt);
}

TEST(ParamsSharedRecords, FiltersAndOperators) {
  const auto list = [](const char* text) { return filter_list_from_value(parse(text)); };
  // A left-out `value` becomes an empty string. An explicit null is not the same thing and is
  // refused in the failures below.
  EXPECT_EQ(list(R"([{"column":"id","op":"IsNull"}])").value(),
            (std::vector<FilterDto>{{"id", FilterOp::IsNull, ""}}));
  EXPECT_EQ(list(R"([["id","Is","5"],{"column":"\u0001any","op":{"Is":null},"value":"x","z":1}])").value(),
            (std::vector<FilterDto>{{"id", FilterOp::Is, "5"}, {core::any_column_marker, FilterOp::Is, "x"}}));
  EXPECT_EQ(list("[]").value(), std::vector<FilterDto>{});

  struct ListCase {
    const char* text;
    // A std::string rather than a pointer, because two of the messages are joined with kOps at run
    // time.
    std::string message;
  };
  // A short array is measured against the full record size of 3, even though the value may be left
  // out. A surplus element gets a different text that names no size.
  const ListCase failures[] = {
      {"{}", "invalid type: map, expected a sequence"},
      {"[null]", "invalid type: null, expected struct FilterDto"},
      {R"([["id"]])", "invalid length 1, expected struct FilterDto with 3 elements"},
      {R"([["id","Is","v",1]])", "invalid length 4, expected fewer elements in array"},
      {R"([{"column":"id","op":"Is","value":null}])", "invalid type: null, expected a string"},
      {R"([{"column":"id","op":"Is","value":5}])", "invalid type: number, expected a string"},
      {R"([{"column":"id","op":"contains"}])", std::string("unknown variant `contains`, expected ") + kOps},
      {R"([{"op":"Is"}])", "missing field `column`"},
      {R"([{"column":"id"}])", "missing field `op`"},
  };
  for (const ListCase& c : failures) EXPECT_EQ(list(c.text).error(), c.message) << c.text;

  // Ties the word table to the enum: the word at index i must read as the enumerator with value i,
  // so neither can be reordered alone.
  for (std::size_t i = 0; i < kFilterOpWords.size(); ++i) {
    EXPECT_EQ(filter_op_from_str(kFilterOpWords[i]).value(), static_cast<FilterOp>(i));
  }
  EXPECT_EQ(filter_op_from_str("isnull").error(), std::string("unknown variant `isnull`, expected ") + kOps);
  // An operator may also be the lone key of an object, with either an empty object or null as its
  // content.
  EXPECT_EQ(filter_op_from_value(parse(R"({"Gte":{}})")).value(), FilterOp::Gte);
  EXPECT_EQ(filter_op_from_value(parse(R"({"Gte":null})")).value(), FilterOp::Gte);
  // Two keys are refused even though each is a known operator, since nothing says which one is
  // meant.
  EXPECT_EQ(filter_op_from_value(parse(R"({"Gte":null,"Lt":null})")).error(),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(filter_op_from_value(parse("3")).error(), "invalid type: integer `3`, expected string or map");
}

// Unlike TableParams, this record refuses unknown keys, so `alias` fails where `extra` passed.
TEST(ParamsSharedRecords, TableRefIsStrictOnEveryRoute) {
  // With several fields absent the first declared one is named, so `{}` reports `schema`. Only
  // types are checked, not content: two empty strings are accepted.
  expect_cases<TableRefDto>("m", {
      {R"({"schema":"public","name":"users"})", "ok"},
      {R"({"name":"users","schema":"public"})", "ok"},
      {R"(["public","users"])", "ok"},
      {R"({"schema":"","name":""})", "ok"},
      {R"({"name":"users"})", "missing field `schema`"},
      {"{}", "missing field `schema`"},
      {R"({"schema":"public","name":null})", "invalid type: null, expected a string"},
      {R"({"schema":"public","name":"users","alias":"u"})", "unknown field `alias`, expected `schema` or `name`"},
      {R"(["public"])", "invalid length 1, expected struct TableRefDto with 2 elements"},
      {"[]", "invalid length 0, expected struct TableRefDto with 2 elements"},
      {R"(["public","users","x"])", "invalid length 3, expected fewer elements in array"},
      {R"("users")", R"(invalid type: string "users", expected struct TableRefDto)"},
  });
  // Array positions are schema first, then name; swapping them would still read without an error,
  // so the values are compared.
  EXPECT_EQ(read_ok<TableRefDto>(R"(["public","users"])"), (TableRefDto{"public", "users"}));

  // Read back from a held value: same fields, the held forms of lengths and numbers.
  EXPECT_EQ(table_ref_from_held(parse(R"({"schema":"s","name":"n"})")).value(), (TableRefDto{"s", "n"}));
  // A surplus element is worded differently on this route, with the expected count in place of
  // "fewer elements in array". The text for a short array is the same on both.
  EXPECT_EQ(table_ref_from_held(parse(R"(["s","n","x"])")).error(), "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(table_ref_from_held(parse(R"(["s"])")).error(), "invalid length 1, expected struct TableRefDto with 2 elements");
  // A held number is named by its value, where reading from text says only "number".
  EXPECT_EQ(table_ref_from_held(parse(R"({"schema":1,"name":"n"})")).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(table_ref_from_held(parse(R"({"schema":"s","name":"n","x":1})")).error(),
            "unknown field `x`, expected `schema` or `name`");
}

TEST(ParamsSharedRecords, ClearRelatedFilterAndQueries) {
  // Strictness changes with depth: the outer record refuses `Query`, but the query record skips
  // `Sort` and `limit`, whatever they hold. `[7]` passes because only the second element may be
  // absent, yet the message for `[]` still counts both.
  expect_cases<ClearRelatedFilterParams>("m", {
      {R"({"tab":7})", "ok"},
      {R"({"tab":7,"query":null})", "ok"},
      {"[7]", "ok"},
      {R"([7,{"filters":[]}])", "ok"},
      {"[]", "invalid length 0, expected struct ClearRelatedFilterParams with 2 elements"},
      {"[7,null,1]", "invalid length 3, expected fewer elements in array"},
      {R"({"tab":"7"})", R"(invalid type: string "7", expected u64)"},
      {R"({"tab":-1})", "invalid number"},
      {R"({"tab":7.5})", "invalid number"},
      {R"({"tab":null})", "invalid type: null, expected u64"},
      {R"({"query":{}})", "missing field `tab`"},
      {R"({"tab":7,"Query":{}})", "unknown field `Query`, expected `tab` or `query`"},
      {R"({"tab":7,"query":{"Sort":1,"limit":5}})", "ok"},
      {R"({"tab":7,"query":"sort"})", R"(invalid type: string "sort", expected struct QueryDto)"},
      {R"({"tab":7,"query":{"sort":{"column":"name","dir":"asc"}}})", "unknown variant `asc`, expected `Asc` or `Desc`"},
      {R"({"tab":7,"query":{"sort":{"column":"name","dir":{"Desc":1}}}})", "invalid type: number, expected unit"},
      {R"({"tab":7,"query":{"sort":{"column":"n","dir":{"Asc":null,"Desc":null}}}})",
       "invalid value: map, expected map with a single key"},
      {R"({"tab":7,"query":{"sort":["name"]}})", "invalid length 1, expected struct SortDto with 2 elements"},
      {R"({"tab":7,"query":{"sort":{"dir":"Desc"}}})", "missing field `column`"},
      {R"({"tab":7,"query":{"filters":{}}})", "invalid type: map, expected a sequence"},
      {R"({"tab":7,"query":{"anyOf":[null]}})", "invalid type: null, expected a sequence"},
      {R"({"tab":7,"query":{"thenBy":[null]}})", "invalid type: null, expected struct SortDto"},
      {R"({"tab":7,"query":[null,null,null,null,null]})", "invalid length 5, expected fewer elements in array"},
  });
  // Under this method name the reason gives way to a path with zero-based indexes:
  // `anyOf[1][0].column` is the first filter of the second group. A record that is too short has
  // no field to point at, so the path stops at `filters[1]`.
  expect_cases<ClearRelatedFilterParams>("clearRelatedFilter", {
      {"null", "the params are missing a field or have the wrong shape"},
      {R"({"tab":7,"query":{"sort":{"column":"n","dir":"up"}}})", "`query.sort.dir` is missing, unknown or has the wrong type"},
      {R"({"tab":7,"query":{"anyOf":[[],[{"column":1}]]}})", "`query.anyOf[1][0].column` is missing, unknown or has the wrong type"},
      {R"({"tab":7,"query":{"filters":[["c","Is"],["c"]]}})", "`query.filters[1]` is missing, unknown or has the wrong type"},
  });

  // An empty object is a query that was sent with nothing set, which must not collapse into no
  // query at all.
  const ClearRelatedFilterParams bare = read_ok<ClearRelatedFilterParams>(R"({"tab":7,"query":{}})");
  ASSERT_TRUE(bare.query.has_value());
  EXPECT_EQ(*bare.query, QueryDto{});

  // An absent list stays apart from an empty one.
  const auto query = optional_query_from_value(
      parse(R"({"sort":["name","Desc"],"thenBy":[{"column":"b","dir":{"Asc":null}}],"filters":[],"anyOf":null})"));
  // Two layers are checked here: the outer one says the read succeeded, the inner one that a query
  // was present. The assertion must come first because the lines below dereference both.
  ASSERT_TRUE(query.has_value() && query->has_value());
  EXPECT_EQ((*query)->sort, (SortDto{"name", SortDir::Desc}));
  EXPECT_EQ((*query)->then_by, (std::vector<SortDto>{{"b", SortDir::Asc}}));
  EXPECT_EQ((*query)->filters, std::vector<FilterDto>{});
  EXPECT_FALSE((*query)->any_of.has_value());
  // Null is a successful read that yields no query, not an error.
  EXPECT_EQ(optional_query_from_value(json::Value()).value(), std::nullopt);
  // An empty array still counts as a query, since each of its fields may be left out.
  EXPECT_EQ(optional_query_from_value(parse("[]")).value(), QueryDto{});
  EXPECT_EQ(optional_query_from_value(parse("3")).error(), "invalid type: number, expected struct QueryDto");
}

}  // namespace
}  // namespace vesk::server::params
