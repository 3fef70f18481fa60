// The staging records of an open grid, their table reference flattened
// beside their own keys, and the new row's cell.

#include <gtest/gtest.h>

#include "server/params/cell_staging_params.h"
#include "server/params/read_text.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;

// The shared table fields, without braces, so that a case can put its own keys before or after
// them. Whatever follows has to begin with a comma.
#define TABLE R"("conn":1,"schema":"s","name":"t")"

TEST(CellStagingParams, StageCellValueIsTextOrNull) {
  // `value` must be present but may be null: leaving it out is an error, while null is a request
  // to stage a null. The errors name the struct `Raw`, not StageCellRaw, so that word is part of
  // the expected text. Unknown keys such as `other` are skipped.
  expect_cases<StageCellRaw>("stageCell", {
      {"{" TABLE R"(,"key":["1"],"column":"c","value":"x"})", "ok"},
      {"{" TABLE R"(,"key":[],"column":"c","value":null,"other":[1]})", "ok"},
      {"{" TABLE R"(,"key":["1"],"column":"c"})", "missing field `value`"},
      {"{" TABLE R"(,"key":["1"],"column":"c","value":5})", "invalid type: number, expected a string"},
      {"{" TABLE R"(,"key":[1],"column":"c","value":"x"})", "invalid type: number, expected a string"},
      {"{" TABLE R"(,"key":null,"column":"c","value":"x"})", "invalid type: null, expected a sequence"},
      {"{" TABLE R"(,"key":[null],"column":"c","value":"x"})", "invalid type: null, expected a string"},
      // Own keys are looked for before the table reference.
      {R"({"column":"c"})", "missing field `key`"},
      {R"({"key":[],"column":"c","value":null,"schema":"s","name":"t"})", "missing field `conn`"},
      {R"(["k","c","v"])", "invalid type: sequence, expected struct Raw"},
      {"null", "invalid type: null, expected struct Raw"},
  });
  const auto staged = read_ok<StageCellRaw>(R"({"value":null,"key":["7","a"],"column":"c",)" TABLE "}");
  // The null has to arrive as an unset value, with the key parts in the order sent.
  EXPECT_EQ(staged, (StageCellRaw{{"7", "a"}, "c", std::nullopt, {1, "s", "t"}}));
  // Empty text is a value of its own; were it read as unset, a cell could not be staged as empty
  // text.
  EXPECT_EQ(read_ok<StageCellRaw>("{" TABLE R"(,"key":[],"column":"c","value":""})").value, Text(""));
}

TEST(CellStagingParams, RowRecordsTakeTheirOwnKeysFirst) {
  // `text` holds JSON as a string, and the reader does not look inside it. `{"text":"x"}` lacks
  // both `key` and the table, and `key` is reported.
  expect_cases<StageJsonParams>("stageJson", {
      {"{" TABLE R"(,"key":["1"],"text":"{\"a\":1}"})", "ok"},
      {R"({"text":"x"})", "missing field `key`"},
      {R"({"key":[]})", "missing field `text`"},
      {"[]", "invalid type: sequence, expected struct StageJsonParams"},
  });
  EXPECT_EQ(read_ok<StageJsonParams>(R"({"key":["1"],"text":"{}","conn":2,"schema":"a","name":"b"})"),
            (StageJsonParams{{"1"}, "{}", {2, "a", "b"}}));

  // The record has no array form: even one listing the key and the table fields in order is
  // refused for its type.
  expect_cases<KeyParams>("discardRow", {
      {"{" TABLE R"(,"key":[]})", "ok"},
      {"{" TABLE "}", "missing field `key`"},
      {R"([["1"],1,"s","t"])", "invalid type: sequence, expected struct KeyParams"},
  });
  // The id takes the whole unsigned 64-bit range. Negative and fractional numbers fail as invalid
  // numbers, while `"1"` fails for its type.
  expect_cases<InsertIdParams>("dropInsert", {
      {"{" TABLE R"(,"id":18446744073709551615})", "ok"},
      {"{" TABLE R"(,"id":-1})", "invalid number"},
      {"{" TABLE R"(,"id":1.5})", "invalid number"},
      {"{" TABLE R"(,"id":"1"})", R"(invalid type: string "1", expected u64)"},
      {"{" TABLE "}", "missing field `id`"},
  });
}

TEST(CellStagingParams, SetInsertCellReadsTheCellByItsKind) {
  // The cell is chosen by its `kind`, which may follow the value in an object but comes first in
  // an array. Array lengths count what is left after the kind: `["value"]` has length 0,
  // `["value","x","y"]` length 2. An object with kind `null` or `default` ignores further keys,
  // yet `["default",1]` is refused for its extra element. A wrong value is reported with its
  // content, as integer `5`, while a wrong kind is reported just as a number.
  expect_cases<SetInsertCellParams>("setInsertCell", {
      {"{" TABLE R"(,"id":3,"column":"c","cell":{"kind":"default"}})", "ok"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":{"kind":"null","value":"x","z":[]}})", "ok"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":{"value":"x","kind":"value"}})", "ok"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":["value","x"]})", "ok"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":["null"]})", "ok"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":{"kind":"Value","value":"x"}})",
       "unknown variant `Value`, expected one of `default`, `null`, `value`"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":{"kind":"value"}})", "missing field `value`"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":{"kind":"value","value":5}})",
       "invalid type: integer `5`, expected a string"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":{"kind":"value","value":1.5}})",
       "invalid type: floating point `1.5`, expected a string"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":{"kind":"value","value":1e3}})",
       "invalid type: map, expected a string"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":{"kind":"value","value":null}})",
       "invalid type: null, expected a string"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":["value"]})",
       "invalid length 0, expected struct variant InsertCellDto::Value with 1 element"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":["value","x","y"]})",
       "invalid length 2, expected 1 element in sequence"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":["default",1]})", "invalid length 1, expected 0 elements in sequence"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":{"value":"x"}})", "missing field `kind`"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":[]})", "missing field `kind`"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":{"kind":2}})", "invalid type: number, expected variant identifier"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":"null"})",
       R"(invalid type: string "null", expected internally tagged enum InsertCellDto)"},
      {"{" TABLE R"(,"id":3,"column":"c","cell":null})", "invalid type: null, expected internally tagged enum InsertCellDto"},
      {"{" TABLE R"(,"id":3,"column":"c"})", "missing field `cell`"},
      {"{" TABLE R"(,"column":"c","cell":{"kind":"null"}})", "missing field `id`"},
  });

  // Pairs the cell's JSON with the alternative it must become, since an accepted cell alone does
  // not show which kind was chosen.
  struct CellCase {
    const char* cell;
    InsertCellDto expected;
  };
  // `ignored` must not survive beside the kind `default`, and `["value",""]` must give empty text
  // and not the null cell.
  const CellCase cells[] = {
      {R"({"kind":"default","value":"ignored"})", insert_cell::Default{}},
      {R"(["null"])", insert_cell::Null{}},
      {R"({"value":"x","kind":"value"})", insert_cell::Value{"x"}},
      {R"(["value",""])", insert_cell::Value{""}},
  };
  for (const CellCase& c : cells) {
    // Splices the cell into otherwise fixed params, so that the cell is the one thing that differs
    // between runs.
    const std::string params = std::string("{" TABLE R"(,"id":9,"column":"c","cell":)") + c.cell + "}";
    EXPECT_EQ(read_ok<SetInsertCellParams>(params), (SetInsertCellParams{9, "c", c.expected, {1, "s", "t"}})) << c.cell;
  }
}

#undef TABLE

}  // namespace
}  // namespace vesk::server::params
