// The params of the server tools and the database search: one open
// connection, a session to end, a search to start or poll. All listed, so
// every failure is reported by path or shape.

#include <gtest/gtest.h>

#include "server/params/read_text.h"
#include "server/params/server_tool_params.h"

namespace vesk::server::params {
namespace {

using testing::expect_both_modes;
using testing::read_ok;

// Each test runs one table of params through expect_both_modes and then compares a few values that
// were read. A row holds the params text, then "ok" or the path of the field at fault, then the
// message. The path is empty when the failure concerns the object or array as a whole, such as a
// missing field or a wrong length. An unknown key may come with or without its path: `name` and
// `jobId` are given one, `extra` and `pid` are not.
TEST(ParamsServerTools, OneConnectionForEveryTool) {
  // The five methods share one params type, so the same table must hold under each method name.
  for (const char* method : {"processes", "roles", "serverStats", "databases", "listObjects"}) {
    expect_both_modes<ToolConnParams>(method, {
        {R"({"conn":7})", "ok", ""},
        {"[7]", "ok", ""},
        {"{}", "", "missing field `conn`"},
        {"[]", "", "invalid length 0, expected struct ToolConnParams with 1 element"},
        {"[7,8]", "", "invalid length 2, expected fewer elements in array"},
        {"null", "", "invalid type: null, expected struct ToolConnParams"},
        {R"({"conn":"7"})", "conn", R"(invalid type: string "7", expected u64)"},
        {R"({"conn":7,"extra":1})", "", "unknown field `extra`, expected `conn`"},
        {R"({"conn":7,"name":"x"})", "name", "unknown field `name`, expected `conn`"},
    });
  }
  // The array form gives the same value as {"conn":7} would.
  EXPECT_EQ(read_ok<ToolConnParams>("[7]"), ToolConnParams{7});
}

// The last field is optional in three ways: left out, null, or missing from the end of the array.
// The first three are required, and the missing one is named in the order conn, id, queryOnly, so
// {"queryOnly":true} reports conn although id is absent too. The id must be text, so the number 42
// is refused.
TEST(ParamsServerTools, KillProcess) {
  expect_both_modes<KillProcessParams>("killProcess", {
      {R"({"conn":1,"id":"42","queryOnly":true})", "ok", ""},
      {R"({"conn":1,"id":"42","queryOnly":true,"expectedUser":null})", "ok", ""},
      {R"([1,"42",true])", "ok", ""},
      {R"([1,"42",false,"app"])", "ok", ""},
      // The digits are the core's check: the reader takes any text.
      {R"({"conn":1,"id":"-9; x","queryOnly":false})", "ok", ""},
      {R"([1,"42"])", "", "invalid length 2, expected struct KillProcessParams with 4 elements"},
      {R"([1,"42",true,null,1])", "", "invalid length 5, expected fewer elements in array"},
      {R"({"conn":1,"id":42,"queryOnly":true})", "id", "invalid type: number, expected a string"},
      {R"({"conn":1,"id":"42","queryOnly":"yes"})", "queryOnly", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"conn":1,"id":"42","queryOnly":true,"expectedUser":5})", "expectedUser",
       "invalid type: number, expected a string"},
      {R"({"queryOnly":true})", "", "missing field `conn`"},
      {R"({"conn":1,"queryOnly":true})", "", "missing field `id`"},
      {R"({"conn":1,"id":"42"})", "", "missing field `queryOnly`"},
      {R"({"conn":1,"id":"42","queryOnly":true,"pid":"x"})", "",
       "unknown field `pid`, expected one of `conn`, `id`, `queryOnly`, `expectedUser`"},
  });
  // Null reads as no expected user.
  EXPECT_EQ(read_ok<KillProcessParams>(R"({"conn":1,"id":"42","queryOnly":true,"expectedUser":null})"),
            (KillProcessParams{1, "42", true, std::nullopt}));
  // Empty text stays a present value, distinct from null.
  EXPECT_EQ(read_ok<KillProcessParams>(R"([1,"42",false,""])"), (KillProcessParams{1, "42", false, Text("")}));
}

TEST(ParamsServerTools, DatabaseSearch) {
  // The table limit is a 32-bit unsigned number: 4294967295 is accepted, while 4294967296 and -1
  // give "invalid number". A value of another type is named by its type instead. The search text
  // may be empty but not null.
  expect_both_modes<DbSearchStartParams>("searchStart", {
      {R"({"conn":1,"text":"abc","includeViews":false})", "ok", ""},
      {R"({"conn":1,"text":"","includeViews":true,"maxTables":0})", "ok", ""},
      {R"({"conn":1,"text":"abc","includeViews":true,"maxTables":4294967295})", "ok", ""},
      {R"([1,"abc",true])", "ok", ""},
      {R"([1,"abc",true,null])", "ok", ""},
      {R"({"conn":1,"text":"abc","includeViews":false,"maxTables":-1})", "maxTables", "invalid number"},
      {R"({"conn":1,"text":"abc","includeViews":false,"maxTables":4294967296})", "maxTables", "invalid number"},
      {R"({"conn":1,"text":"abc","includeViews":false,"maxTables":"5"})", "maxTables",
       R"(invalid type: string "5", expected u32)"},
      {R"({"conn":1,"text":null,"includeViews":false})", "text", "invalid type: null, expected a string"},
      {R"({"conn":1,"includeViews":false})", "", "missing field `text`"},
      {R"({"conn":1,"text":"abc"})", "", "missing field `includeViews`"},
      {R"([1,"abc"])", "", "invalid length 2, expected struct DbSearchStartParams with 4 elements"},
      {R"([1,"abc",true,1,1])", "", "invalid length 5, expected fewer elements in array"},
  });
  // A limit left out stays nullopt.
  EXPECT_EQ(read_ok<DbSearchStartParams>(R"({"conn":1,"text":"abc","includeViews":false})"),
            (DbSearchStartParams{1, "abc", false, std::nullopt}));
  // A limit of 0 is kept as 0 and does not turn into "no limit given".
  EXPECT_EQ(read_ok<DbSearchStartParams>(R"([1,"abc",true,0])"), (DbSearchStartParams{1, "abc", true, 0u}));

  // The search id takes the full 64-bit unsigned range, and a fraction is refused. Both fields are
  // required, so an array needs exactly two elements.
  expect_both_modes<DbSearchStateParams>("searchState", {
      {R"({"conn":1,"searchId":18446744073709551615})", "ok", ""},
      {"[1,2]", "ok", ""},
      {R"({"conn":1,"searchId":1.5})", "searchId", "invalid number"},
      {R"({"conn":1})", "", "missing field `searchId`"},
      {"[1]", "", "invalid length 1, expected struct DbSearchStateParams with 2 elements"},
      {R"({"conn":1,"searchId":2,"jobId":3})", "jobId", "unknown field `jobId`, expected `conn` or `searchId`"},
  });
  EXPECT_EQ(read_ok<DbSearchStateParams>("[1,2]"), (DbSearchStateParams{1, 2}));
}

}  // namespace
}  // namespace vesk::server::params
