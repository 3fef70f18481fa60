// "page" and "controlTunnel": records with keys of their own, read from an
// object or an array.

#include <gtest/gtest.h>

#include "server/params/page_params.h"
#include "server/params/read_text.h"
#include "server/params/tunnel_control_params.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;

// The limits are tried on both sides. `limit` takes 4294967295 (2^32 - 1) and refuses 4294967296;
// `offset` takes 18446744073709551615 (2^64 - 1) and refuses the next value. Negative and
// fractional numbers give the same "invalid number", while a quoted number is a type error that
// names u64.
TEST(TablePagingParams, PageInBothFormsAndAtItsLimits) {
  // The array form may stop after the first five elements because the last three are optional, yet
  // the message for four counts all 8. A ninth element is refused even when it is null, whereas
  // the object form passes over unknown keys such as `foo`.
  expect_cases<PageParams>("page", {
      {R"({"conn":1,"schema":"public","name":"t","offset":0,"limit":100})", "ok"},
      {R"({"conn":1,"schema":"public","name":"t","offset":0,"limit":100,"query":null,"view":null})", "ok"},
      {R"({"conn":1,"schema":"s","name":"t","offset":0,"limit":1,"sort":{"x":[1]},"foo":2})", "ok"},
      {R"({"conn":1,"schema":"s","name":"t","offset":0,"limit":4294967295})", "ok"},
      {R"({"conn":1,"schema":"s","name":"t","offset":0,"limit":4294967296})", "invalid number"},
      {R"({"conn":1,"schema":"s","name":"t","offset":18446744073709551615,"limit":1})", "ok"},
      {R"({"conn":1,"schema":"s","name":"t","offset":18446744073709551616,"limit":1})", "invalid number"},
      {R"({"conn":1,"schema":"s","name":"t","offset":-1,"limit":1})", "invalid number"},
      {R"({"conn":1,"schema":"s","name":"t","offset":2.5,"limit":1})", "invalid number"},
      {R"({"conn":1,"schema":"s","name":"t","offset":"0","limit":1})", R"(invalid type: string "0", expected u64)"},
      {R"({"conn":1,"schema":"s","name":"t","offset":0,"limit":1,"generation":"2"})",
       R"(invalid type: string "2", expected u64)"},
      {R"([1,"public","t",0,100])", "ok"},
      {R"([1,"public","t",0,100,null,null,null])", "ok"},
      {R"([1,"public","t",0])", "invalid length 4, expected struct PageParams with 8 elements"},
      {R"([1,"public","t",0,100,null,null,null,null])", "invalid length 9, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct PageParams"},
      {"{}", "missing field `conn`"},
      {R"({"conn":1,"schema":"s","name":"t","offset":0})", "missing field `limit`"},
      // A bad query fails the read with the query's own message.
      {R"({"conn":1,"schema":"s","name":"t","offset":0,"limit":1,"query":5})",
       "invalid type: number, expected struct QueryDto"},
      {R"({"conn":1,"schema":"s","name":"t","offset":0,"limit":1,"query":{"filters":{}}})",
       "invalid type: map, expected a sequence"},
      {R"({"conn":1,"schema":"s","name":"t","offset":0,"limit":1,"query":{"sort":{"column":"a","dir":"Up"}}})",
       "unknown variant `Up`, expected `Asc` or `Desc`"},
      {R"([1,"s","t",0,1,[null,null,["a"]]])", "invalid type: string \"a\", expected struct FilterDto"},
  });

  // Each number is different (4, 20, 10, 3, 9), so a value read into the wrong member fails its
  // check. The sort inside is in array form, column before direction, within a query in object
  // form.
  const auto full = read_ok<PageParams>(
      R"({"conn":4,"schema":"s","name":"t","offset":20,"limit":10,"query":{"sort":["id","Desc"]},"view":3,"generation":9})");
  EXPECT_EQ(full.conn, 4u);
  EXPECT_EQ(full.offset, 20u);
  EXPECT_EQ(full.limit, 10u);
  // Both optionals must hold a value before the next lines dereference them, so this stops the
  // test instead of only recording a failure.
  ASSERT_TRUE(full.query && full.query->sort);
  EXPECT_EQ(full.query->sort->column, "id");
  EXPECT_EQ(full.query->sort->dir, SortDir::Desc);
  EXPECT_EQ(full.view, 3u);
  EXPECT_EQ(full.generation, 9u);
  // The same values by position: conn, schema, name, offset, limit, query, view, generation. Two
  // swapped positions would break the equality.
  EXPECT_EQ(read_ok<PageParams>(R"([4,"s","t",20,10,{"sort":["id","Desc"]},3,9])"), full);

  // Trailing elements that are left out read as no value, not as zero or an empty query.
  const auto bare = read_ok<PageParams>(R"([1,"public","t",0,100])");
  EXPECT_EQ(bare, (PageParams{1, "public", "t", 0, 100, std::nullopt, std::nullopt, std::nullopt}));
}

// Here an unknown key is an error, unlike in `page`. The reader checks only that `action` is a
// string, so "Start" and "use-outside" pass unchanged and whoever uses the record must tell known
// actions from unknown ones.
TEST(TablePagingParams, ControlTunnelRefusesUnknownKeysButAnyAction) {
  // `id` may be missing or null in the object form, but the array form must carry both elements:
  // ["stop",null] reads and ["stop"] fails.
  expect_cases<TunnelControlParams>("controlTunnel", {
      {R"({"action":"start"})", "ok"},
      {R"({"action":"Start","id":null})", "ok"},
      {R"({"action":"use-outside","id":"db-tunnel"})", "ok"},
      {R"(["stop",null])", "ok"},
      {R"({"action":"start","extra":1})", "unknown field `extra`, expected `action` or `id`"},
      {R"({"id":"x"})", "missing field `action`"},
      {R"({"action":5})", "invalid type: number, expected a string"},
      {R"({"action":"stop","id":7})", "invalid type: number, expected a string"},
      {R"(["stop"])", "invalid length 1, expected struct TunnelControlParams with 2 elements"},
      {"[]", "invalid length 0, expected struct TunnelControlParams with 2 elements"},
      {R"(["stop","t",1])", "invalid length 3, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct TunnelControlParams"},
  });
  EXPECT_EQ(read_ok<TunnelControlParams>(R"(["connect","bastion"])"), (TunnelControlParams{"connect", Text("bastion")}));
  EXPECT_EQ(read_ok<TunnelControlParams>(R"({"action":"start"})"), (TunnelControlParams{"start", std::nullopt}));
}

}  // namespace
}  // namespace vesk::server::params
