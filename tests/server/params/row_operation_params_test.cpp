// Row lists, the copy-changes format words and the connection of "lock".

#include <gtest/gtest.h>

#include "server/params/named_readers.h"
#include "server/params/read_text.h"
#include "server/params/row_operation_params.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;

// The keys of a table reference without the braces around them, so that each case can add its own
// keys. It has to be a macro because only adjacent literals are joined by the compiler: `"{" TABLE
// R"(,"keys":[]})"` becomes one object holding conn, schema, name and keys.
#define TABLE R"("conn":1,"schema":"s","name":"t")"

// The tail of the unknown-word message, joined to its beginning where the word parser is called
// directly.
constexpr const char* kFormats = "one of `sql`, `csv`, `json`, `markdown`";

TEST(RowOperationParams, RowKeyLists) {
  // Each key is itself a list of texts. The reader checks only that shape: no keys at all and a
  // key with no values both pass, so a minimum length has to be enforced by whoever uses the list.
  // Numbers are not turned into texts. The params as a whole must be an object, since an array is
  // refused before its elements are looked at.
  expect_cases<DeleteRowsParams>("deleteRows", {
      {"{" TABLE R"(,"keys":[]})", "ok"},
      {"{" TABLE R"(,"keys":[[]]})", "ok"},
      {"{" TABLE R"(,"keys":["1"]})", R"(invalid type: string "1", expected a sequence)"},
      {"{" TABLE R"(,"keys":[[1]]})", "invalid type: number, expected a string"},
      {"{" TABLE R"(,"keys":[null]})", "invalid type: null, expected a sequence"},
      {"{" TABLE R"(,"keys":null})", "invalid type: null, expected a sequence"},
      {"[[]]", "invalid type: sequence, expected struct DeleteRowsParams"},
  });
  // The record's own field is checked before the table's. With both `keys` and `conn` absent the
  // message names `keys`, and `conn` is named only once `keys` is there. The unknown `extra` is
  // skipped.
  expect_cases<DuplicateRowsParams>("duplicateRows", {
      {"{" TABLE R"(,"keys":[["1","a"],["2","b"]],"extra":0})", "ok"},
      {R"({"schema":"s","name":"t"})", "missing field `keys`"},
      {R"({"keys":[]})", "missing field `conn`"},
      {"null", "invalid type: null, expected struct DuplicateRowsParams"},
  });
  const auto rows = read_ok<DuplicateRowsParams>("{" TABLE R"(,"keys":[["2","b"],[],["1"]]})");
  // The rows keep their order and may differ in length, including an empty one in the middle.
  EXPECT_EQ(rows.keys, (std::vector<std::vector<Text>>{{"2", "b"}, {}, {"1"}}));
  // The table has no key of its own in the request. Its three values are gathered from the same
  // object that holds `keys`.
  EXPECT_EQ(rows.table, (TableParams{1, "s", "t"}));
}

TEST(RowOperationParams, CopyChangesFormatWords) {
  // A format may be a word or a map with that word as its single key and null as the value. No key
  // and two keys fail with the same message, and `{}` in place of null is refused. Case matters,
  // so `CSV` is unknown.
  expect_cases<CopyChangesParams>("copyChanges", {
      {"{" TABLE R"(,"format":"markdown"})", "ok"},
      {"{" TABLE R"(,"format":{"csv":null}})", "ok"},
      {"{" TABLE R"(,"format":"CSV"})", "unknown variant `CSV`, expected one of `sql`, `csv`, `json`, `markdown`"},
      {"{" TABLE R"(,"format":{"csv":null,"sql":null}})", "invalid value: map, expected map with a single key"},
      {"{" TABLE R"(,"format":{}})", "invalid value: map, expected map with a single key"},
      {"{" TABLE R"(,"format":{"csv":{}}})", "invalid type: map, expected unit"},
      {"{" TABLE R"(,"format":3})", "invalid type: number, expected string or map"},
      {"{" TABLE "}", "missing field `format`"},
      {"[\"sql\"]", "invalid type: sequence, expected struct CopyChangesParams"},
  });
  struct WordCase {
    const char* params;
    ChangesFormatDto format;
  };
  for (const WordCase& c : {WordCase{"{" TABLE R"(,"format":"sql"})", ChangesFormatDto::Sql},
                            WordCase{"{" TABLE R"(,"format":{"csv":null}})", ChangesFormatDto::Csv},
                            WordCase{"{" TABLE R"(,"format":"json"})", ChangesFormatDto::Json},
                            WordCase{"{" TABLE R"(,"format":"markdown"})", ChangesFormatDto::Markdown}}) {
    // The format comes first in the record and the inner braces build the table reference. The
    // request is added to the failure text because all cases share this line.
    EXPECT_EQ(read_ok<CopyChangesParams>(c.params), (CopyChangesParams{c.format, {1, "s", "t"}})) << c.params;
  }
  // Called without the params reader, the parser must accept the same words and report an unknown
  // one in the same way.
  EXPECT_EQ(changes_format_from_str("csv").value(), ChangesFormatDto::Csv);
  EXPECT_EQ(changes_format_from_str("Json").error(), std::string("unknown variant `Json`, expected ") + kFormats);
}

TEST(RowOperationParams, ConnParamsObjectOrArray) {
  // The two forms treat extras differently: an unknown key in the object is skipped without
  // checking its value, but a second array element is an error.
  expect_cases<ConnParams>("lock", {
      {R"({"conn":7})", "ok"},
      {R"({"conn":7,"schema":5})", "ok"},
      {"[7]", "ok"},
      {"[7,8]", "invalid length 2, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct ConnParams with 1 element"},
      {"null", "invalid type: null, expected struct ConnParams"},
      {"{}", "missing field `conn`"},
  });
  expect_cases<ConnParams>("unlock", {
      {R"({"conn":-1})", "invalid number"},
      {R"({"conn":"7"})", R"(invalid type: string "7", expected u64)"},
  });
  EXPECT_EQ(read_ok<ConnParams>("[7]"), ConnParams{7});
  EXPECT_EQ(read_ok<ConnParams>(R"({"conn":7})"), ConnParams{7});
}

#undef TABLE

}  // namespace
}  // namespace vesk::server::params
