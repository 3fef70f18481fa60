// Clipboard classification, selection summaries, copying, pasting and
// filling cells of an open table grid.

#include <string>

#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "core/dialect/copy_formats.h"
#include "server/params/clipboard_check_params.h"
#include "server/params/copy_params.h"
#include "server/params/fill_source_dto.h"
#include "server/params/paste_and_fill_params.h"
#include "server/params/read_params.h"
#include "server/params/read_text.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::nested_outcome;
using testing::read_ok;

// The three table fields without braces, joined to the neighbouring literals at compile time.
// Cases that test for a missing table field spell out their JSON without it.
#define TABLE R"("conn":1,"schema":"s","name":"t")"

TEST(ClipboardParams, ClassifyTriesItsTextBeforeTheTable) {
  // With neither `text` nor a full table, `text` is the one reported. Once it is there the table's
  // fields are checked in order, so `conn` without `schema` and `name` is told about `schema`.
  expect_cases<ClassifyClipParams>("classifyClip", {
      {"{" TABLE R"(,"text":""})", "ok"},
      {R"({"name":"t"})", "missing field `text`"},
      {R"({"text":null})", "invalid type: null, expected a string"},
      {R"({"text":"a","conn":1})", "missing field `schema`"},
      {R"(["a"])", "invalid type: sequence, expected struct ClassifyClipParams"},
  });
}

TEST(ClipboardParams, AggregateKeepsNullCellsInOrder) {
  // This record has no table reference and so may also come as an array. In `[[]]` the outer array
  // is the record and the inner one its empty cell list, whereas `[]` is a record with no fields
  // at all. Cells are text or null; the number 2 is not converted.
  expect_cases<AggregateParams>("aggregate", {
      {R"({"cells":[]})", "ok"},
      {R"({"x":{"y":[]},"cells":[],"z":1})", "ok"},
      {R"([[]])", "ok"},
      {R"({"cells":null})", "invalid type: null, expected a sequence"},
      {R"({"cells":["1",2]})", "invalid type: number, expected a string"},
      {"{}", "missing field `cells`"},
      {"[]", "invalid length 0, expected struct AggregateParams with 1 element"},
      {R"([[],1])", "invalid length 2, expected fewer elements in array"},
      {R"("1")", R"(invalid type: string "1", expected struct AggregateParams)"},
  });
  // The null must keep its place between the texts and not be dropped. Both the object and the
  // array form have to give these same three cells.
  const std::vector<std::optional<Text>> cells{Text("1.5"), std::nullopt, Text("x")};
  EXPECT_EQ(read_ok<AggregateParams>(R"({"cells":["1.5",null,"x"]})").cells, cells);
  EXPECT_EQ(read_ok<AggregateParams>(R"([["1.5",null,"x"]])").cells, cells);
}

TEST(ClipboardParams, CopyTakesColumnPositionsAndAFormatWord) {
  // `cols` may be absent or null, and its entries are whole, non-negative positions; 1e2 is
  // refused although it equals 100. The format is a word or a map with a single such key, and
  // `CSV` does not match `csv`. A bad `conn` has its own wording, showing integer `-1`, where a
  // bad position is just an invalid number. Values inside `keys` must be text, so neither 1 nor
  // null passes there.
  expect_cases<CopyRowsParams>("copyRows", {
      {"{" TABLE R"(,"keys":[],"cols":[],"format":"tsv"})", "ok"},
      {"{" TABLE R"(,"keys":[["1"]],"cols":null,"format":{"csv":null},"x":[]})", "ok"},
      {"{" TABLE R"(,"keys":[],"cols":[-1],"format":"tsv"})", "invalid number"},
      {"{" TABLE R"(,"keys":[],"cols":[1.5],"format":"tsv"})", "invalid number"},
      {"{" TABLE R"(,"keys":[],"cols":[1e2],"format":"tsv"})", "invalid number"},
      {"{" TABLE R"(,"keys":[],"cols":["1"],"format":"tsv"})", R"(invalid type: string "1", expected usize)"},
      {"{" TABLE R"(,"keys":[[1]],"format":"tsv"})", "invalid type: number, expected a string"},
      {"{" TABLE R"(,"keys":[[null]],"format":"tsv"})", "invalid type: null, expected a string"},
      {"{" TABLE R"(,"keys":[],"format":"CSV"})",
       "unknown variant `CSV`, expected one of `tsv`, `csv`, `json`, `insert`, `markdown`"},
      {"{" TABLE R"(,"keys":[],"format":{"csv":null,"tsv":null}})",
       "invalid value: map, expected map with a single key"},
      {"{" TABLE R"(,"keys":[],"format":1})", "invalid type: number, expected string or map"},
      {"{" TABLE "}", "missing field `keys`"},
      {"{" TABLE R"(,"keys":[]})", "missing field `format`"},
      {R"({"keys":[],"format":"json","conn":-1})", "invalid value: integer `-1`, expected u64"},
      {R"([[],null,"tsv"])", "invalid type: sequence, expected struct CopyRowsParams"},
  });
  // The columns stay in the order asked for, 3 before 0; sorting them would change the copied
  // layout.
  EXPECT_EQ(read_ok<CopyRowsParams>("{" TABLE R"(,"keys":[["1","a"]],"cols":[3,0],"format":"markdown"})"),
            (CopyRowsParams{{{"1", "a"}}, std::vector<Usize>{{3}, {0}}, core::CopyRowsFormat::Markdown, {1, "s", "t"}}));
  // Null columns and no columns field must give equal records, so the method has one way to see
  // that no columns were chosen.
  EXPECT_EQ(read_ok<CopyRowsParams>("{" TABLE R"(,"keys":[],"cols":null,"format":"csv"})"),
            read_ok<CopyRowsParams>("{" TABLE R"(,"keys":[],"format":"csv"})"));

  // The key is a list even when it has one part, so `"1"` is refused where `["1"]` passes. Unknown
  // keys are skipped here too.
  expect_cases<CopyCellParams>("copyCell", {
      {"{" TABLE R"(,"key":["1"],"column":"c","x":1})", "ok"},
      {"{" TABLE R"(,"key":"1","column":"c"})", R"(invalid type: string "1", expected a sequence)"},
      {"{" TABLE R"(,"key":[]})", "missing field `column`"},
      {R"("c")", R"(invalid type: string "c", expected struct CopyCellParams)"},
  });
}

TEST(ClipboardParams, PasteAnchorInBothForms) {
  // Gives `ok` or the error message for an anchor read alone, without the table and text around
  // it.
  const auto anchor = [](const char* text) {
    return nested_outcome<PasteAnchorDto>(text);
  };
  EXPECT_EQ(anchor("{}"), "missing field `rowKeys`");
  // Just the row keys are required, yet the message counts all five fields. The next two lines
  // mark the upper end: 6 elements are too many and 5 pass.
  EXPECT_EQ(anchor("[]"), "invalid length 0, expected struct PasteAnchorDto with 5 elements");
  EXPECT_EQ(anchor(R"([[],1,2,3,4,5])"), "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(anchor(R"([[],1,2,3,4])"), "ok");
  EXPECT_EQ(anchor(R"({"rowKeys":[],"col":-1})"), "invalid number");
  EXPECT_EQ(anchor(R"({"rowKeys":[],"col":1.5})"), "invalid number");
  // The two number types show in the messages: `rows` expects a u64, while `col` on the next line
  // expects a usize.
  EXPECT_EQ(anchor(R"({"rowKeys":[],"rows":"2"})"), R"(invalid type: string "2", expected u64)");
  EXPECT_EQ(anchor(R"({"rowKeys":[],"col":"2"})"), R"(invalid type: string "2", expected usize)");
  EXPECT_EQ(anchor(R"({"rowKeys":["1"]})"), R"(invalid type: string "1", expected a sequence)");
  EXPECT_EQ(anchor(R"({"rowKeys":null})"), "invalid type: null, expected a sequence");
  EXPECT_EQ(anchor("true"), "invalid type: boolean `true`, expected struct PasteAnchorDto");

  // The optional fields are left at their defaults. The next three checks reach this same anchor
  // by leaving the fields out of an object, cutting the array short, and sending null for each.
  const PasteAnchorDto only_keys{{{"1"}, {"2"}}};
  EXPECT_EQ(read_ok<PasteAnchorDto>(R"({"rowKeys":[["1"],["2"]],"note":"x"})"), only_keys);
  EXPECT_EQ(read_ok<PasteAnchorDto>(R"([[["1"],["2"]]])"), only_keys);
  EXPECT_EQ(read_ok<PasteAnchorDto>(R"([[["1"],["2"]],null,null,null,null])"), only_keys);
  // The array order is row keys, `col`, `firstRow`, `rows`, `cols`. Here 2, 5 and 3 fill the first
  // three numbers, and `cols` stays unset because the array ends before it.
  EXPECT_EQ(read_ok<PasteAnchorDto>(R"([[],2,5,3])"),
            (PasteAnchorDto{{}, Usize{2}, 5u, 3u, std::nullopt}));
  // Names decide in an object, so `cols` may come first and still fill the last field. `firstRow`
  // takes the largest unsigned 64-bit number without loss.
  EXPECT_EQ(read_ok<PasteAnchorDto>(R"({"cols":4,"rowKeys":[],"firstRow":18446744073709551615})"),
            (PasteAnchorDto{{}, std::nullopt, 18446744073709551615u, std::nullopt, 4u}));
}

TEST(ClipboardParams, PasteCellsReadsEntriesInOrder) {
  // Wrong values are reported in the order sent: with `anchor` first its missing `rowKeys` is
  // named, and with `text` first the number 5 is. Missing fields are judged afterwards, and `text`
  // comes ahead of the table fields.
  expect_cases<PasteCellsParams>("pasteCells", {
      {"{" TABLE R"(,"text":"a\tb","anchor":{"rowKeys":[]}})", "ok"},
      {"{" TABLE R"(,"anchor":{},"text":5})", "missing field `rowKeys`"},
      {"{" TABLE R"(,"text":5,"anchor":{}})", "invalid type: number, expected a string"},
      {"{" TABLE R"(,"text":"a","anchor":"x"})", R"(invalid type: string "x", expected struct PasteAnchorDto)"},
      {"{" TABLE R"(,"text":"a"})", "missing field `anchor`"},
      {R"({"anchor":{"rowKeys":[]}})", "missing field `text`"},
      {R"(["a",[[]]])", "invalid type: sequence, expected struct PasteCellsParams"},
  });
}

// A paste can be large, so the text should travel from the parsed JSON into the record without
// being copied. Comparing buffer addresses shows this, where comparing contents could not.
TEST(ClipboardParams, PastedTextMovesIntoTheRecord) {
  // 1 << 20 is 1048576 characters, far more than a string stores inside itself. The text therefore
  // has a heap buffer, whose address survives a move.
  const std::string big(1 << 20, 'x');
  auto params = base::json::parse(R"({"conn":1,"schema":"s","name":"t","anchor":[[]],"text":")" + big + "\"}");
  ASSERT_TRUE(params);
  // The address has to be taken before the params are moved away below. It is compared later, not
  // read through.
  const char* held = params->as_object().find("text")->as_string().data();
  auto read = read_params<PasteCellsParams>("pasteCells", std::move(*params));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text.size(), big.size());
  // A copy anywhere between the parsed value and the record would give another address and fail
  // here, even with the right size.
  EXPECT_EQ(read->text.data(), held);
}

TEST(ClipboardParams, FillSourceInEveryForm) {
  // One source with the outcome expected from both routes: `ok` or the full message.
  struct Row {
    const char* source;
    const char* message;
  };
  // Direct: the source as the value of "source"; held: the same value read
  // back from a buffered copy, where numbers show their value.
  for (const Row& row : std::initializer_list<Row>{
           {R"({"kind":"value"})", "ok"},
           {R"({"value":"0","kind":"value"})", "ok"},
           {R"({"kind":"down","value":"x"})", "ok"},
           {R"({"kind":"right","a":[1]})", "ok"},
           {R"(["value",null])", "ok"},
           {R"(["right"])", "ok"},
           {R"({"kind":"Down"})", "unknown variant `Down`, expected one of `value`, `down`, `right`"},
           {R"({"kind":"Value"})", "unknown variant `Value`, expected one of `value`, `down`, `right`"},
           {R"({"kind":"up"})", "unknown variant `up`, expected one of `value`, `down`, `right`"},
           {R"({"value":"x"})", "missing field `kind`"},
           {"[]", "missing field `kind`"},
           {R"([null])", "invalid type: null, expected variant identifier"},
           {R"(["value"])", "invalid length 0, expected struct variant FillSourceDto::Value with 1 element"},
           {R"(["value","a","b"])", "invalid length 2, expected 1 element in sequence"},
           {R"(["down",1])", "invalid length 1, expected 0 elements in sequence"},
           {R"({"kind":"value","value":5})", "invalid type: integer `5`, expected a string"},
           {R"("down")", R"(invalid type: string "down", expected internally tagged enum FillSourceDto)"},
           {"5", "invalid type: integer `5`, expected internally tagged enum FillSourceDto"},
           {"null", "invalid type: null, expected internally tagged enum FillSourceDto"},
       }) {
    EXPECT_EQ(nested_outcome<FillSourceDto>(row.source), row.message) << row.source;
    // The same message is expected from the held copy, so a caller sees no difference between the
    // routes. That is why the expected numbers show their value, as in integer `5`.
    EXPECT_EQ(nested_outcome<FillSourceDto>(row.source, base::json::Route::Held), row.message) << row.source;
  }

  const auto source = [](const char* text) { return read_nested<FillSourceDto>(*base::json::parse(text)); };
  // A value fill with no text stands for filling with null. The next three checks reach it by
  // leaving `value` out, by sending null in the object, and by sending null in the array.
  const FillSourceDto null_fill = fill_source::Value{};
  EXPECT_EQ(source(R"({"kind":"value"})"), null_fill);
  EXPECT_EQ(source(R"({"kind":"value","value":null})"), null_fill);
  EXPECT_EQ(source(R"(["value",null])"), null_fill);
  // The value arrives before its kind here and still has to be kept until the kind is known.
  EXPECT_EQ(source(R"({"value":"0","kind":"value"})"), FillSourceDto(fill_source::Value{Text("0")}));
  // Empty text must not turn into the null fill above, or cells meant to be emptied would be set
  // to null.
  EXPECT_EQ(source(R"(["value",""])"), FillSourceDto(fill_source::Value{Text("")}));
  // The `x` is gone: Down carries no text, so the result equals a plain `down`.
  EXPECT_EQ(source(R"({"kind":"down","value":"x"})"), FillSourceDto(fill_source::Down{}));
  EXPECT_EQ(source(R"(["right"])"), FillSourceDto(fill_source::Right{}));
}

TEST(ClipboardParams, FillCellsNeedsItsColumnsAndSource) {
  // `cols` is required and cannot be null, unlike in copyRows. `firstRow` is optional and may be
  // null. Inside the source a wrong value shows its content, integer `5`, while a wrong `kind` is
  // reported just as a number. With the record's own fields complete and no table, the first table
  // field, `conn`, is named.
  expect_cases<FillCellsParams>("fillCells", {
      {"{" TABLE R"(,"rowKeys":[],"cols":[],"source":{"kind":"down"}})", "ok"},
      {"{" TABLE R"(,"rowKeys":[],"cols":[],"firstRow":null,"source":["right"],"x":{}})", "ok"},
      {"{" TABLE R"(,"rowKeys":[],"cols":null,"source":["right"]})", "invalid type: null, expected a sequence"},
      {"{" TABLE R"(,"rowKeys":[],"cols":[-1],"source":["right"]})", "invalid number"},
      {"{" TABLE R"(,"rowKeys":[],"cols":["0"],"source":["right"]})", R"(invalid type: string "0", expected usize)"},
      {"{" TABLE R"(,"rowKeys":[],"cols":[],"firstRow":"0","source":["right"]})",
       R"(invalid type: string "0", expected u64)"},
      {"{" TABLE R"(,"rowKeys":[],"cols":[],"source":5})",
       "invalid type: integer `5`, expected internally tagged enum FillSourceDto"},
      {"{" TABLE R"(,"rowKeys":[],"cols":[],"source":{"kind":"value","value":5}})",
       "invalid type: integer `5`, expected a string"},
      {"{" TABLE R"(,"rowKeys":[],"cols":[],"source":{"kind":5}})", "invalid type: number, expected variant identifier"},
      {"{" TABLE R"(,"rowKeys":[],"cols":[],"source":{"kind":"Down"}})",
       "unknown variant `Down`, expected one of `value`, `down`, `right`"},
      {"{" TABLE R"(,"rowKeys":[],"source":{"kind":"down"}})", "missing field `cols`"},
      {"{" TABLE R"(,"rowKeys":[],"cols":[]})", "missing field `source`"},
      {R"({"rowKeys":[],"cols":[],"source":{"kind":"down"}})", "missing field `conn`"},
      {"[]", "invalid type: sequence, expected struct FillCellsParams"},
  });
  // Sets every field to a distinct value, so that two swapped fields would show. The columns 4 and
  // 1 also keep the order sent.
  EXPECT_EQ(read_ok<FillCellsParams>("{" TABLE
                                     R"(,"rowKeys":[["1"],["2"]],"cols":[4,1],"firstRow":7,)"
                                     R"("source":{"kind":"value","value":"v"}})"),
            (FillCellsParams{{{"1"}, {"2"}}, {{4}, {1}}, 7u, fill_source::Value{Text("v")}, {1, "s", "t"}}));
}

TEST(ClipboardParams, PasteRowsStartColumnIsOptional) {
  // The start column follows the rules of other positions: whole, not negative, and not given as
  // text. It does not make up for a missing `text`.
  expect_cases<PasteRowsParams>("pasteRows", {
      {"{" TABLE R"(,"text":"a"})", "ok"},
      {"{" TABLE R"(,"text":"a","startCol":-1})", "invalid number"},
      {"{" TABLE R"(,"text":"a","startCol":2.5})", "invalid number"},
      {"{" TABLE R"(,"text":"a","startCol":"2"})", R"(invalid type: string "2", expected usize)"},
      {"{" TABLE R"(,"startCol":1})", "missing field `text`"},
      {"null", "invalid type: null, expected struct PasteRowsParams"},
  });
  // A null start column equals an absent one.
  EXPECT_EQ(read_ok<PasteRowsParams>("{" TABLE R"(,"text":"a","startCol":null})"),
            read_ok<PasteRowsParams>("{" TABLE R"(,"text":"a"})"));
  // The number given must reach the record, since the comparison above would also hold if the
  // field were ignored.
  EXPECT_EQ(read_ok<PasteRowsParams>("{" TABLE R"(,"text":"a","startCol":3})").start_col, Usize{3});
}

#undef TABLE

}  // namespace
}  // namespace vesk::server::params
