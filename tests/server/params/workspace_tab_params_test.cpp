// The params of the workspace's tab methods: opening, acting on and closing
// tabs, the table view, the theme and spotlight look-ups.

#include <gtest/gtest.h>

#include "server/params/open_tab_params.h"
#include "server/params/read_text.h"
#include "server/params/tab_action_params.h"
#include "server/params/workspace_lookup_params.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;

// Unknown keys are ignored in the object form of openTableTab, while the array form refuses a
// fifth element.
TEST(ParamsWorkspace, OpenTableAndRelatedTabs) {
  // `preview` comes last and is optional, so three elements are enough. With two the message still
  // counts all 4.
  expect_cases<OpenTableTabParams>("openTableTab", {
      {R"({"connection":"c","schema":"s","name":"t"})", "ok"},
      {R"({"connection":"c","schema":"s","name":"t","preview":null,"extra":1})", "ok"},
      {R"(["c","s","t"])", "ok"},
      {R"(["c","s"])", "invalid length 2, expected struct OpenTableTabParams with 4 elements"},
      {R"(["c","s","t",true,1])", "invalid length 5, expected fewer elements in array"},
      {R"({"connection":"c","schema":"s","name":"t","preview":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {"null", "invalid type: null, expected struct OpenTableTabParams"},
  });
  EXPECT_EQ(read_ok<OpenTableTabParams>(R"(["c","s","t",true])"), (OpenTableTabParams{"c", "s", "t", true}));

  // `filters` is required here, so the three elements that suffice for openTableTab fail with
  // "invalid length 3".
  expect_cases<OpenRelatedTabParams>("openRelatedTab", {
      {R"({"connection":"c","schema":"s","name":"t"})", "missing field `filters`"},
      {R"({"connection":"c","schema":"s","name":"t","filters":{}})", "invalid type: map, expected a sequence"},
      {R"(["c","s","t"])", "invalid length 3, expected struct OpenRelatedTabParams with 4 elements"},
      {R"(["c","s","t",[{"column":"a","op":"Nope"}]])",
       "unknown variant `Nope`, expected one of `Contains`, `Is`, `IsNot`, `IsEmpty`, `IsNotEmpty`, `Starts`, "
       "`Like`, `Gt`, `Lt`, `Gte`, `Lte`, `KeyEquals`, `IsNull`, `IsNotNull`"},
  });
  // The list has to be there but may be empty.
  EXPECT_TRUE(read_ok<OpenRelatedTabParams>(R"({"connection":"c","schema":"s","name":"t","filters":[]})").filters.empty());
  // One list may mix both filter forms. The array form is column, operator, value, so
  // ["id","Is","7"] gives the value "7"; the IsNull filter carries no value.
  const auto related = read_ok<OpenRelatedTabParams>(R"(["c","s","t",[["id","Is","7"],{"column":"x","op":"IsNull"}]])");
  // The size must hold before the elements are indexed, so a wrong count ends the test here.
  ASSERT_EQ(related.filters.size(), 2u);
  EXPECT_EQ(related.filters[0].value, "7");
  EXPECT_EQ(related.filters[1].column, "x");
}

// The fields of the chosen kind lie in the same object as `connection`. Only those the kind uses
// are read: with `objects` even a numeric `title` passes. A missing `connection` is reported
// before the kind is judged, which is why {"kind":"bogus"} does not complain about the kind.
TEST(ParamsWorkspace, OpenTabReadsItsKindBesideTheConnection) {
  // A kind may also be given by its index. 6 is a number of the right sort but out of range for
  // six kinds, while -1 is refused as a type.
  expect_cases<OpenTabParams>("openTab", {
      {R"({"connection":"c","kind":"query"})", "ok"},
      {R"({"kind":"savedQuery","title":"T","connection":"c","sql":"s"})", "ok"},
      {R"({"connection":"c","kind":"savedQuery","sql":"s"})", "missing field `title`"},
      {R"({"connection":"c","kind":"savedQuery","title":"T"})", "missing field `sql`"},
      {R"({"connection":"c"})", "missing field `kind`"},
      {R"({"kind":"bogus"})", "missing field `connection`"},
      {R"({"connection":"c","kind":"objects","sql":"s","title":5})", "ok"},
      {R"({"connection":"c","kind":"Query"})",
       "unknown variant `Query`, expected one of `query`, `savedQuery`, `objects`, `serverTools`, `search`, `result`"},
      {R"({"connection":"c","kind":6})", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"connection":"c","kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"connection":"c","kind":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"connection":"c","kind":"result"})", "missing field `title`"},
      {R"(["c","query"])", "invalid type: sequence, expected struct OpenTabParams"},
      {R"({"connection":1,"kind":"query"})", "invalid type: number, expected a string"},
  });
  using namespace new_tab;
  // Indexes 0 to 5 follow the order of names in the "expected one of" message above, so reordering
  // the kinds would change what a client's number means. The last row shows that a null `sql`
  // equals none and that `query` ignores a `title`.
  const struct {
    const char* params;
    NewTabDto tab;
  } kinds[] = {
      {R"({"connection":"c","kind":0,"sql":"select 1"})", Query{Text("select 1")}},
      {R"({"connection":"c","kind":1,"title":"T","sql":"s","savedId":"q1"})", SavedQuery{"T", "s", Text("q1")}},
      {R"({"connection":"c","kind":2})", Objects{}},
      {R"({"connection":"c","kind":3})", ServerTools{}},
      {R"({"connection":"c","kind":4})", Search{}},
      {R"({"connection":"c","kind":5,"title":"R"})", Result{"R"}},
      {R"({"connection":"c","kind":"query","sql":null,"title":"x"})", Query{}},
  };
  for (const auto& k : kinds) {
    // Comparing the whole record checks both which kind was chosen and what it carries.
    EXPECT_EQ(read_ok<OpenTabParams>(k.params), (OpenTabParams{"c", k.tab})) << k.params;
  }
}

// Three methods share one params record, so the same table runs once under each method's name.
TEST(ParamsWorkspace, OneTabNamesItsMethod) {
  for (const char* method : {"activateTab", "pinTab", "keepOpen"}) {
    expect_cases<TabIdParams>(method, {
        {R"({"id":7})", "ok"},
        {"[7]", "ok"},
        {"[]", "invalid length 0, expected struct TabIdParams with 1 element"},
        {R"({"id":true})", "invalid type: boolean `true`, expected u64"},
        {R"({"id":-1})", "invalid number"},
        {R"({"id":1.5})", "invalid number"},
    });
  }
  // The largest 64-bit id must come back exactly. Read through a double it would be rounded up to
  // 2^64.
  EXPECT_EQ(read_ok<TabIdParams>(R"({"id":18446744073709551615,"x":1})").id, 18446744073709551615ULL);
}

// A request with neither `scope` nor `ids` is read without complaint, so the reader does not
// decide what to close. Unlike openTab's kind, a scope's kind must be a string: the index 1 is
// refused.
TEST(ParamsWorkspace, CloseTabsLeavesTheChoiceToItsMethod) {
  // In array form a scope is its kind followed by its content. `saved` has none, so ["saved",1]
  // fails, and the length 1 in the message counts only what follows the kind.
  expect_cases<CloseTabsParams>("closeTabs", {
      {"{}", "ok"},
      {"[]", "ok"},
      {R"({"scope":{"kind":"others"}})", "missing field `id`"},
      {R"({"scope":{"id":3}})", "missing field `kind`"},
      {R"({"scope":{"kind":1,"id":3}})", "invalid type: number, expected variant identifier"},
      {R"({"scope":[0,3]})", "invalid type: number, expected variant identifier"},
      {R"({"scope":{"kind":"left","id":3}})",
       "unknown variant `left`, expected one of `tab`, `others`, `right`, `saved`, `all`"},
      {R"({"scope":["saved",1]})", "invalid length 1, expected 0 elements in sequence"},
      {R"({"ids":[1,-2]})", "invalid number"},
      {"[null,null,null,null]", "invalid length 4, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct CloseTabsParams"},
  });
  using namespace close_scope;
  // The params array is in the order scope, ids, force. An empty `ids` list stays a given, empty
  // list and is not the same as no list. An `id` beside `all` is not read, so its wrong type does
  // no harm.
  const struct {
    const char* params;
    CloseTabsParams record;
  } reads[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"scope":null})", {}},
      {R"({"scope":{"id":3,"kind":"others","x":1}})", {Others{3}}},
      {R"({"scope":["right",4]})", {Right{4}}},
      {R"({"scope":{"kind":"tab","id":9}})", {Tab{9}}},
      {R"({"scope":["saved"]})", {Saved{}}},
      {R"({"scope":{"kind":"all","id":"ignored"}})", {All{}}},
      {R"({"ids":[1,2],"force":true})", {std::nullopt, std::vector<std::uint64_t>{1, 2}, true}},
      {R"([{"kind":"all"},[],false])", {All{}, std::vector<std::uint64_t>{}, false}},
  };
  for (const auto& r : reads) EXPECT_EQ(read_ok<CloseTabsParams>(r.params), r.record) << r.params;
}

TEST(ParamsWorkspace, MoveTabsAndTableMode) {
  // `slot` is 32 bits wide, so 4294967296 is one too many, whereas the ids are 64 bits wide.
  expect_cases<MoveTabsParams>("moveTabs", {
      {R"({"ids":[4],"slot":0})", "ok"},
      {R"({"ids":[4]})", "missing field `slot`"},
      {R"({"ids":[4],"slot":4294967296})", "invalid number"},
      {R"({"ids":[4],"slot":"0"})", R"(invalid type: string "0", expected u32)"},
      {R"([[4]])", "invalid length 1, expected struct MoveTabsParams with 2 elements"},
  });
  // The first element of the outer array is itself the list of ids, in the order they were given.
  EXPECT_EQ(read_ok<MoveTabsParams>(R"([[4,5],4294967295])"), (MoveTabsParams{{4, 5}, 4294967295u}));

  // A mode is a name or a single-key map with a null value. Two keys are refused because the
  // choice would be unclear, and a number is refused because modes, unlike openTab's kinds, have
  // no index form.
  expect_cases<SetTableModeParams>("setTableMode", {
      {R"({"id":3,"mode":"design","extra":true})", "ok"},
      {R"({"id":3,"mode":"Design"})",
       "unknown variant `Design`, expected one of `data`, `structure`, `design`, `relationships`, `transfer`"},
      {R"({"id":3,"mode":{"design":null,"data":null}})", "invalid value: map, expected map with a single key"},
      {R"({"id":3,"mode":{"design":1}})", "invalid type: number, expected unit"},
      {R"({"id":3,"mode":2})", "invalid type: number, expected string or map"},
      {"[3]", "invalid length 1, expected struct SetTableModeParams with 2 elements"},
      {R"([3,"data",1])", "invalid length 3, expected fewer elements in array"},
  });
  EXPECT_EQ(read_ok<SetTableModeParams>(R"({"id":3,"mode":{"design":null}})"), (SetTableModeParams{3, TableMode::Design}));
  EXPECT_EQ(read_ok<SetTableModeParams>(R"([3,"transfer"])"), (SetTableModeParams{3, TableMode::Transfer}));
}

TEST(ParamsWorkspace, ThemeAndSpotlightLookUps) {
  // The only field is optional, so both empty forms read, but null in place of the whole record
  // does not.
  expect_cases<GetThemeParams>("getTheme", {
      {"{}", "ok"},
      {"[]", "ok"},
      {"null", "invalid type: null, expected struct GetThemeParams"},
      {"[true,false]", "invalid length 2, expected fewer elements in array"},
  });
  EXPECT_EQ(read_ok<GetThemeParams>("[true]").system_dark, true);
  // An explicit null reads like a missing flag and not as false.
  EXPECT_EQ(read_ok<GetThemeParams>(R"({"systemDark":null})").system_dark, std::nullopt);

  // The empty array is reported with length 1, not 0: the optional `query` in front is passed
  // over, and the read fails at the second element, the required `mode`.
  expect_cases<SpotlightParams>("spotlight", {
      {R"({"mode":"commands"})", "ok"},
      {"[]", "invalid length 1, expected struct SpotlightParams with 2 elements"},
      {R"({"query":"x"})", "missing field `mode`"},
      {R"({"mode":"Commands"})",
       "unknown variant `Commands`, expected one of `legacy`, `quickOpen`, `commands`, `candidates`"},
  });
  // To reach `mode` in array form a client has to fill the place of `query`, with null if there is
  // none.
  EXPECT_EQ(read_ok<SpotlightParams>(R"([null,"quickOpen"])"), (SpotlightParams{std::nullopt, SpotlightMode::QuickOpen}));
  EXPECT_EQ(read_ok<SpotlightParams>(R"({"query":"ord","mode":"candidates"})"),
            (SpotlightParams{Text("ord"), SpotlightMode::Candidates}));
}

}  // namespace
}  // namespace vesk::server::params
