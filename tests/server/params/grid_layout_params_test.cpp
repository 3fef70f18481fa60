// Column layout and widths of a table grid, the panel beside it, and the
// structure view's layout.

#include <cmath>

#include <gtest/gtest.h>

#include "engine/connections/ui_prefs.h"
#include "server/params/grid_layout_params.h"
#include "server/params/panel_patch_dto.h"
#include "server/params/panel_place.h"
#include "server/params/read_text.h"
#include "server/params/structure_view_dto.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::nested_outcome;
using testing::read_ok;

// The three table members without braces, as a macro because only literals can be joined with
// their neighbours at compile time. Each case supplies the opening brace before it and, when more
// members follow, starts them with a comma.
#define TABLE R"("conn":1,"schema":"s","name":"t")"

// Each case pairs the params with "ok" or the expected message. The record's own fields are
// reported before the table's: with just `schema` given, the missing field is `order`, and `conn`
// is named once `order` and `frozen` are there. An array in place of the object is refused.
TEST(GridLayoutParams, LayoutTakesPositionsAndDropsOtherKeys) {
  expect_cases<SetLayoutParams>("setLayout", {
      {"{" TABLE R"(,"order":[],"frozen":0})", "ok"},
      {"{" TABLE R"(,"order":[0],"frozen":9,"hidden":[1]})", "ok"},
      {"{" TABLE R"(,"order":[0],"frozen":-1})", "invalid number"},
      {"{" TABLE R"(,"order":[0],"frozen":1.5})", "invalid number"},
      {"{" TABLE R"(,"order":[0],"frozen":null})", "invalid type: null, expected usize"},
      {"{" TABLE R"(,"order":["2"],"frozen":0})", R"(invalid type: string "2", expected usize)"},
      {"{" TABLE R"(,"order":null,"frozen":0})", "invalid type: null, expected a sequence"},
      {R"({"schema":"s"})", "missing field `order`"},
      {R"({"order":[],"frozen":0,"schema":"s","name":"t"})", "missing field `conn`"},
      {R"([[0],0])", "invalid type: sequence, expected struct SetLayoutParams"},
  });
  // Positions are read without comparing them to a column count, so 18446744073709551615, the
  // largest 64-bit unsigned number, is accepted beside 2 and 0.
  EXPECT_EQ(read_ok<SetLayoutParams>("{" TABLE R"(,"order":[2,0,18446744073709551615],"frozen":1})"),
            (SetLayoutParams{{{2}, {0}, {18446744073709551615u}}, {1}, {1, "s", "t"}}));
}

TEST(GridLayoutParams, WidthsKeepNullsAndOutOfRangeNumbers) {
  // A field of the wrong type is reported ahead of missing ones: the case with `conn` as a string
  // also lacks `schema` and `name`, yet the message is about `conn`.
  expect_cases<SetWidthsParams>("setWidths", {
      {"{" TABLE R"(,"widths":[],"other":{}})", "ok"},
      {"{" TABLE R"(,"widths":["120"]})", R"(invalid type: string "120", expected f32)"},
      {"{" TABLE R"(,"widths":null})", "invalid type: null, expected a sequence"},
      {"{" TABLE "}", "missing field `widths`"},
      {R"({"widths":[1],"conn":"1"})", R"(invalid type: string "1", expected u64)"},
      {R"("w")", R"(invalid type: string "w", expected struct SetWidthsParams)"},
  });
  // A null keeps its slot, so the widths after it stay at their own column positions. 1e39 is
  // above the largest float, about 3.4e38, and reads as infinity instead of failing.
  const SetWidthsParams read = read_ok<SetWidthsParams>("{" TABLE R"(,"widths":[120,null,88.5,1e39,-0.25]})");
  // The checks below index up to 4, so a wrong length has to end the test here.
  ASSERT_EQ(read.widths.size(), 5u);
  EXPECT_EQ(read.widths[0], 120.0f);
  EXPECT_EQ(read.widths[1], std::nullopt);
  EXPECT_EQ(read.widths[2], 88.5f);
  EXPECT_TRUE(read.widths[3] && std::isinf(*read.widths[3]));  // bounded by the storing method
  EXPECT_EQ(read.widths[4], -0.25f);
  EXPECT_EQ(read.table, (TableParams{1, "s", "t"}));
}

// All four fields are optional, so an empty object, an empty array and explicit nulls are all
// accepted. A fifth array element is refused even when it is null.
TEST(GridLayoutParams, PanelPatchLeavesWhatIsNotGiven) {
  expect_cases<PanelPatchDto>("patchPanelPrefs", {
      {"{}", "ok"},
      {"[]", "ok"},
      {R"({"panelPlace":null,"panelBottomH":null,"panelRightW":null,"panelCollapsed":null,"x":"y"})", "ok"},
      {R"({"panelPlace":"Right"})", "unknown variant `Right`, expected `bottom` or `right`"},
      {R"({"panelPlace":{}})", "invalid value: map, expected map with a single key"},
      {R"({"panelPlace":5})", "invalid type: number, expected string or map"},
      {R"({"panelCollapsed":1})", "invalid type: number, expected a boolean"},
      {R"({"panelRightW":"300"})", R"(invalid type: string "300", expected f32)"},
      {R"(["right",1,2,true,null])", "invalid length 5, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct PanelPatchDto"},
  });
  // After reading, a null can't be told from a field that was left out; both equal the default
  // record.
  EXPECT_EQ(read_ok<PanelPatchDto>(R"({"panelPlace":null,"panelCollapsed":null})"), PanelPatchDto{});
  // Array elements fill the fields in order: place, bottom height, right width, collapsed.
  // Stopping after two leaves the last two unset.
  EXPECT_EQ(read_ok<PanelPatchDto>(R"(["bottom",240])"),
            (PanelPatchDto{PanelPlace::Bottom, 240.0f, std::nullopt, std::nullopt}));
  // An enum word may also come as a map whose single key is the word and whose value is null.
  EXPECT_EQ(read_ok<PanelPatchDto>(R"({"panelPlace":{"right":null},"panelRightW":1e39,"panelCollapsed":false})")
                .panel_place,
            PanelPlace::Right);
  EXPECT_EQ(read_ok<PanelPatchDto>(R"(["right",1,2,true])"), (PanelPatchDto{PanelPlace::Right, 1.0f, 2.0f, true}));
}

// Unlike the panel patch, this record needs all its fields. An array must have exactly three
// elements, and each width entry exactly two when written as an array. A null width is refused
// here, while setWidths keeps it.
TEST(GridLayoutParams, StructureViewReadsEveryWidth) {
  // The first missing field in record order is the one named, so an empty width entry reports
  // `key` and not `width`.
  expect_cases<StructureViewDto>("setStructureView", {
      {R"({"pinned":[],"hidden":[],"widths":[]})", "ok"},
      {R"([[],[],[]])", "ok"},
      {R"({"pinned":[],"widths":[]})", "missing field `hidden`"},
      {R"({"pinned":[],"hidden":[],"widths":null})", "invalid type: null, expected a sequence"},
      {R"({"pinned":[],"hidden":[null],"widths":[]})", "invalid type: null, expected a string"},
      {R"({"pinned":[],"hidden":[],"widths":[{"key":"a"}]})", "missing field `width`"},
      {R"({"pinned":[],"hidden":[],"widths":[{}]})", "missing field `key`"},
      {R"({"pinned":[],"hidden":[],"widths":[{"key":"a","width":null}]})", "invalid type: null, expected f32"},
      {R"({"pinned":[],"hidden":[],"widths":[{"key":"a","width":"120"}]})",
       R"(invalid type: string "120", expected f32)"},
      {R"({"pinned":[],"hidden":[],"widths":[["a"]]})",
       "invalid length 1, expected struct StructureWidthDto with 2 elements"},
      {R"({"pinned":[],"hidden":[],"widths":[["a",1,2]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"pinned":[],"hidden":[],"widths":[7]})", "invalid type: number, expected struct StructureWidthDto"},
      {R"([[],[]])", "invalid length 2, expected struct StructureViewDto with 3 elements"},
      {R"([[],[],[],[]])", "invalid length 4, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct StructureViewDto"},
  });
  // Array and object entries may be mixed in one list. Objects are read by name, so `width` may
  // come before `key`, and the extra `label` and `x` are dropped.
  const StructureViewDto read = read_ok<StructureViewDto>(
      R"({"pinned":["p"],"hidden":["h"],"widths":[["a",120],{"label":"x","width":0,"key":"b"},["c",1e39]],"x":1})");
  ASSERT_EQ(read.widths.size(), 3u);
  EXPECT_EQ(read.widths[0], (StructureWidthDto{"a", 120.0f}));
  EXPECT_EQ(read.widths[1], (StructureWidthDto{"b", 0.0f}));
  // A number too large for a float becomes infinity here as well, and a width of 0 is kept as
  // given.
  EXPECT_TRUE(std::isinf(read.widths[2].width));
  EXPECT_EQ(read.pinned, std::vector<Text>{"p"});
  EXPECT_EQ(read.hidden, std::vector<Text>{"h"});

  // The list and its element type are read by themselves here, with no structure view around them.
  // An empty array has length 0 where 2 elements are needed.
  EXPECT_EQ(nested_outcome<std::vector<StructureWidthDto>>(R"("w")"),
            R"(invalid type: string "w", expected a sequence)");
  EXPECT_EQ(nested_outcome<StructureWidthDto>("[]"), "invalid length 0, expected struct StructureWidthDto with 2 elements");
}

#undef TABLE

}  // namespace
}  // namespace vesk::server::params
