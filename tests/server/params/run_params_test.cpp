// The params of running a tab's SQL, cancelling a job and a tab's session
// methods, in the plain and the path form of their methods.

#include <gtest/gtest.h>

#include "server/params/cancel_params.h"
#include "server/params/read_text.h"
#include "server/params/run_query_params.h"
#include "server/params/tab_session_params.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;
using Map = std::map<std::string, Text, std::less<>>;

// One record is read under two method names. "cancel" reports in the reader's plain words,
// "searchCancel" by path, so changing the form of either method changes the text its callers see.
TEST(ParamsRun, CancelTakesTheFormOfItsMethod) {
  // A job id must be written as a plain whole number. `1e3` is refused although it equals 1000,
  // and so is the quoted "12".
  expect_cases<CancelParams>("cancel", {
      {R"({"jobId":12})", "ok"},
      {"[12]", "ok"},
      {"{}", "missing field `jobId`"},
      {"[]", "invalid length 0, expected struct CancelParams with 1 element"},
      {"[12,13]", "invalid length 2, expected fewer elements in array"},
      {R"({"jobId":12,"id":1})", "unknown field `id`, expected `jobId`"},
      {R"({"jobId":-1})", "invalid number"},
      {R"({"jobId":1.5})", "invalid number"},
      {R"({"jobId":1e3})", "invalid number"},
      {R"({"jobId":"12"})", R"(invalid type: string "12", expected u64)"},
      {"null", "invalid type: null, expected struct CancelParams"},
  });
  // The same faults as above in the path form. A missing `jobId` is not named and gives the
  // general text. Of the unknown keys, `id` is shown as a path while `force` is not.
  expect_cases<CancelParams>("searchCancel", {
      {R"({"jobId":12})", "ok"},
      {R"({"jobId":"12"})", "`jobId` is missing, unknown or has the wrong type"},
      {R"({"jobId":-1})", "`jobId` is missing, unknown or has the wrong type"},
      {"{}", "the params are missing a field or have the wrong shape"},
      {R"({"jobId":12,"id":1})", "`id` is missing, unknown or has the wrong type"},
      {R"({"jobId":12,"force":1})", "the params are missing a field or have the wrong shape"},
  });
  EXPECT_EQ(read_ok<CancelParams>("[12]"), CancelParams{12});
  // 2^64 - 1 is the largest id that fits and must arrive unchanged, which a detour through a
  // floating-point number would not manage.
  EXPECT_EQ(read_ok<CancelParams>(R"({"jobId":18446744073709551615})"), CancelParams{18446744073709551615ULL});
}

TEST(ParamsRun, TabSession) {
  // Both fields are required, and null does not count as a value for `tab`: it is reported as a
  // wrong type, not as a missing field.
  expect_cases<TabSessionParams>("commit", {
      {R"({"conn":1,"tab":2})", "ok"},
      {R"({"conn":1})", "missing field `tab`"},
      {"[1]", "invalid length 1, expected struct TabSessionParams with 2 elements"},
      {R"({"conn":1,"tab":null})", "invalid type: null, expected u64"},
  });
  // The list of expected names changes its wording with its length: one name stands alone, two are
  // joined by "or", as here, and the four of a result reference follow "one of".
  expect_cases<TabSessionParams>("transactionState", {
      {R"({"conn":1,"tab":2,"database":"x"})", "unknown field `database`, expected `conn` or `tab`"},
  });
  EXPECT_EQ(read_ok<TabSessionParams>("[1,2]"), (TabSessionParams{1, 2}));
}

constexpr const char* kShape = "the params are missing a field or have the wrong shape";

TEST(ParamsRun, RunQueryShapesAndPaths) {
  // The array order is conn, tab, sql, selection, caret, scope, atomic, approved, params,
  // timeoutSecs. The optional selection and caret come before required fields, so an array must
  // hold their places with null. A nested fault is reported at the deepest key that may be shown:
  // a selection with a wrong `to` gives `selection.to`, one without `to` gives `selection`. Map
  // entries follow the same rule, so a bad value under `id` gives `params.id`, but one under `b`
  // gives only `params`.
  expect_cases<RunQueryParams>("runQuery", {
      // Array lengths: seven through ten; `atomic` is the last element that must stand.
      {R"([1,2,"select 1",null,null,"all",false])", "ok"},
      {R"([1,2,"select 1",null,null,"all",false,true,{"a":"1"},30])", "ok"},
      {R"([1,2,"select 1",null,null,"all"])", kShape},
      {R"([1,2])", kShape},
      {R"([1,2,"select 1",null,null,"all",false,null,null,null,null])", kShape},
      {R"([1,2,"s",[7,3],4294967295,"current",true])", "ok"},
      // Missing and wrong fields.
      {R"({"conn":1,"tab":2,"sql":"s","scope":"all"})", kShape},
      {R"({"conn":1,"tab":2,"sql":"s","scope":"all","atomic":null})", "`atomic` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","scope":"All","atomic":true})", "`scope` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","scope":"selection","atomic":true})", "`scope` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","scope":{"all":1},"atomic":true})", "`scope` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","scope":"all","atomic":true,"caret":4294967296})", "`caret` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","scope":"all","atomic":true,"caret":4294967295})", "ok"},
      {R"({"conn":1,"tab":2,"sql":"s","scope":"all","atomic":true,"timeoutSecs":-5})", "`timeoutSecs` is missing, unknown or has the wrong type"},
      // Nested records and map entries.
      {R"({"conn":1,"tab":2,"sql":"s","scope":"all","atomic":true,"selection":{"from":4,"to":"9"}})", "`selection.to` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","scope":"all","atomic":true,"selection":{"from":4}})", "`selection` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","scope":"all","atomic":true,"selection":{"from":4,"to":5,"length":1}})", "`selection` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","scope":"all","atomic":true,"selection":{"from":4,"to":5,"column":1}})", "`selection.column` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","scope":"all","atomic":true,"selection":{"from":4294967296,"to":5}})", "`selection.from` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","scope":"all","atomic":true,"params":{"id":5}})", "`params.id` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","scope":"all","atomic":true,"params":{"a":"1","b":null}})", "`params` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","scope":"all","atomic":true,"params":[]})", "`params` is missing, unknown or has the wrong type"},
      // An unknown key shows when it is a shown path key, else the shape text.
      {R"({"conn":1,"tab":2,"sql":"s","scope":"all","atomic":true,"name":"x"})", "`name` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"timeout":5})", kShape},
      {R"({"Conn":1,"tab":2,"sql":"s","scope":"all","atomic":true})", kShape},
      {"null", kShape},
      {R"("select 1")", kShape},
  });
}

TEST(ParamsRun, RunQueryRecords) {
  // Only the required fields are set. The others keep their defaults, and so stand for "not sent"
  // in the comparisons below.
  RunQueryParams bare;
  bare.conn = 1;
  bare.tab = 2;
  bare.sql = "select 1";
  bare.scope = RunScope::All;
  bare.atomic = true;
  // Four spellings of one request. The second entry is two literals with no comma between them, so
  // they form one text. A comma added there would make two broken ones.
  const char* const same_as_bare[] = {
      R"({"conn":1,"tab":2,"sql":"select 1","scope":"all","atomic":true})",
      R"({"conn":1,"tab":2,"sql":"select 1","scope":{"all":null},"atomic":true,)"
      R"("selection":null,"caret":null,"approved":null,"params":null,"timeoutSecs":null})",
      R"([1,2,"select 1",null,null,"all",true])",
      R"([1,2,"select 1",null,null,"all",true,null,null,null])",
  };
  // The text is printed on failure, since otherwise nothing would tell which spelling went wrong.
  for (const char* text : same_as_bare) EXPECT_EQ(read_ok<RunQueryParams>(text), bare) << text;

  // The ends of a selection are taken as sent, in either order.
  const auto full = read_ok<RunQueryParams>(
      R"({"timeoutSecs":30,"params":{"b":"2","a":""},"approved":false,"atomic":false,"scope":"current",)"
      R"("caret":0,"selection":[7,3],"sql":"s","tab":2,"conn":1})");
  // The keys of this request stand in exactly the reverse of the array order, so these checks also
  // show that an object is read by key alone.
  EXPECT_EQ(full.selection, (TextRangeDto{7, 3}));
  // Zero here, and false for `approved` below, are values that were sent. Each is compared with an
  // optional, so the check fails if either is read as none.
  EXPECT_EQ(full.caret, 0u);
  EXPECT_EQ(full.scope, RunScope::Current);
  EXPECT_EQ(full.approved, false);
  // The empty text under `a` is kept as a value. The order of the keys in the request does not
  // matter, as the map sorts them.
  EXPECT_EQ(full.params, (Map{{"a", ""}, {"b", "2"}}));
  EXPECT_EQ(full.timeout_secs, 30u);

  // An empty parameter object is not the same as none.
  const auto empty = read_ok<RunQueryParams>(R"({"conn":1,"tab":2,"sql":"s","scope":"all","atomic":true,"params":{}})");
  // The assertion ends the test when there is no map, so the next line never dereferences an empty
  // optional.
  ASSERT_TRUE(empty.params.has_value());
  EXPECT_TRUE(empty.params->empty());
}

}  // namespace
}  // namespace vesk::server::params
