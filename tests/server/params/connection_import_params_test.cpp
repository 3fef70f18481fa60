// The params of the connection import: where to look, and the chosen
// candidates by key with an optional environment text, a failing item
// named down to its key.

#include <gtest/gtest.h>

#include <vector>

#include "server/params/connection_import_params.h"
#include "server/params/read_text.h"

namespace vesk::server::params {
namespace {

using testing::expect_both_modes;
using testing::read_ok;

// Each row holds the params, the path of the fault and the reader message. The path is empty on
// success and also when the fault lies in the record itself, as with an unknown key or an array
// that is too long.
TEST(ParamsConnectionImport, ImportableConnections) {
  expect_both_modes<ImportableConnectionsParams>("importableConnections", {
      {"{}", "ok", ""},
      {R"({"path":null})", "ok", ""},
      {"[]", "ok", ""},
      {R"({"path":""})", "ok", ""},
      // The decoder reads absent params as {}; the reader itself refuses null.
      {"null", "", "invalid type: null, expected struct ImportableConnectionsParams"},
      {R"({"path":5})", "path", "invalid type: number, expected a string"},
      {R"(["/a","/b"])", "", "invalid length 2, expected fewer elements in array"},
      {R"({"paths":["/a"]})", "", "unknown field `paths`, expected `path`"},
  });
  EXPECT_EQ(read_ok<ImportableConnectionsParams>("[]"), ImportableConnectionsParams{});
  // An empty path must stay an empty text and not turn into "no path", which is what `[]` gives
  // above.
  EXPECT_EQ(read_ok<ImportableConnectionsParams>(R"({"path":""})").path, Text(""));
}

// `items` is required but may be empty, and `path` may be left out. `env` is plain text here, so
// "staging" and "Dev" pass although they are not environment words. A missing `key` is reported at
// the item, `items[0]`, while a `key` of the wrong type is reported at `items[2].key`, counting
// from zero.
TEST(ParamsConnectionImport, ImportConnections) {
  // In `[[]]` the inner array is the empty item list and the path is left off; `[]` lacks the list
  // itself and fails.
  expect_both_modes<ImportConnectionsParams>("importConnections", {
      {R"({"items":[]})", "ok", ""},
      {R"({"items":[{"key":"k1"}]})", "ok", ""},
      {R"({"items":[["k1","qa"]],"path":"/x"})", "ok", ""},
      {R"({"items":[{"key":"k1","env":"staging"},{"key":"k2","env":"Dev"},{"key":"","env":null}]})", "ok", ""},
      {R"([[]])", "ok", ""},
      {R"({"path":"/x"})", "", "missing field `items`"},
      {R"({"items":null})", "items", "invalid type: null, expected a sequence"},
      {R"({"items":{}})", "items", "invalid type: map, expected a sequence"},
      {R"({"items":[{"env":"dev"}]})", "items[0]", "missing field `key`"},
      {R"({"items":[{"key":"k1","env":1}]})", "items[0].env", "invalid type: number, expected a string"},
      {R"({"items":[{"key":"a"},["b"],{"key":5}]})", "items[2].key", "invalid type: number, expected a string"},
      {R"({"items":[{"key":"a"},["b"],null]})", "items[2]", "invalid type: null, expected struct ImportItemDto"},
      {R"({"items":[{"key":"a"},["b"],"c"]})", "items[2]", R"(invalid type: string "c", expected struct ImportItemDto)"},
      {R"({"items":[[]]})", "items[0]", "invalid length 0, expected struct ImportItemDto with 2 elements"},
      {R"({"items":[["k","dev",1]]})", "items[0]", "invalid length 3, expected fewer elements in array"},
      {R"({"items":[{"key":"k1","environment":"dev"}]})", "items[0]",
       "unknown field `environment`, expected `key` or `env`"},
      {R"({"items":[],"Path":"/x"})", "", "unknown field `Path`, expected `items` or `path`"},
      {"[]", "", "invalid length 0, expected struct ImportConnectionsParams with 2 elements"},
      {R"([[],null,1])", "", "invalid length 3, expected fewer elements in array"},
      {"null", "", "invalid type: null, expected struct ImportConnectionsParams"},
  });
  EXPECT_EQ(read_ok<ImportConnectionsParams>(R"({"items":[]})"), (ImportConnectionsParams{{}, std::nullopt}));
  // Mixes object and array items in one list and puts `env` before `key` in the last one. A
  // missing `env` and a null one must both come out empty, and the items must keep their order.
  EXPECT_EQ(read_ok<ImportConnectionsParams>(R"({"items":[{"key":"k1"},["k2","qa"],{"env":null,"key":"k3"}],"path":"/x"})"),
            (ImportConnectionsParams{{{"k1", std::nullopt}, {"k2", Text("qa")}, {"k3", std::nullopt}}, Text("/x")}));
}

}  // namespace
}  // namespace vesk::server::params
