// The params of explain, structure, SQL generation and the table designer's
// plan cycle, and the designer's column records.

#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "server/params/column_drafts.h"
#include "server/params/designer_params.h"
#include "server/params/read_text.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;

// Must stay equal to the reader's own wording, as the rows below compare whole messages. It is the
// result when a failure lies with the params as a whole: a missing field, a wrong array length, or
// an unknown key that isn't shown.
constexpr const char* kShape = "the params are missing a field or have the wrong shape";

// In array form `analyze` sits at index 5 and is required, so five elements fail, six read with
// `approved` left out, and eight are too many. `database` and `verbose` are both unknown keys
// here, yet only the first is named in the message. The caret fits 32 bits: 4294967295 reads and
// 4294967296 doesn't. A selection of `[7,3]` passes, so the reader doesn't order its ends and
// later code can't assume `from` <= `to`.
TEST(ParamsDesigner, Explain) {
  expect_cases<ExplainParams>("explain", {
      {R"([1,2,"s",null,null,true])", "ok"},
      {R"([1,2,"s",[7,3],4294967295,true,true])", "ok"},
      {R"([1,2,"s",null,null])", kShape},
      {R"([1,2,"s",null,null,true,null,1])", kShape},
      {R"({"conn":1,"tab":2,"sql":"s"})", kShape},
      {R"({"conn":1,"tab":2,"sql":"s","analyze":null})", "`analyze` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","analyze":true,"database":"d"})", "`database` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","analyze":true,"verbose":true})", kShape},
      {R"({"conn":1,"tab":2,"sql":"s","analyze":true,"caret":4294967296})", "`caret` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","analyze":true,"selection":{"from":1}})", "`selection` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"tab":2,"sql":"s","analyze":true,"selection":{"from":1,"to":"2"}})", "`selection.to` is missing, unknown or has the wrong type"},
      {"null", kShape},
  });
  ExplainParams bare{1, 2, "s", std::nullopt, std::nullopt, false, std::nullopt};
  // Leaving the optional fields out, sending them as null and ending the array early must all give
  // one and the same value.
  for (const char* text : {R"({"conn":1,"tab":2,"sql":"s","analyze":false})",
                           R"({"conn":1,"tab":2,"sql":"s","analyze":false,"selection":null,"caret":null,"approved":null})",
                           R"([1,2,"s",null,null,false])"}) {
    EXPECT_EQ(read_ok<ExplainParams>(text), bare) << text;
  }
  // Fills every slot, so two fields swapped in the record's order would show up here. The
  // selection keeps its ends as sent, 7 before 3.
  EXPECT_EQ(read_ok<ExplainParams>(R"([1,2,"s",[7,3],5,true,true])"),
            (ExplainParams{1, 2, "s", TextRangeDto{7, 3}, 5u, true, true}));
}

// `generateSql` answers with the reader's own messages, while the other three methods answer with
// a path or the general shape text. `kind` is plain text to the reader: even "no such option"
// reads, so a successful read says nothing about whether the kind exists.
TEST(ParamsDesigner, GenerateStructureAndConnectionOnly) {
  expect_cases<GenerateSqlParams>("generateSql", {
      {R"({"conn":1,"schema":"s","name":"n","kind":"no such option"})", "ok"},
      {R"({"conn":1,"schema":"s","name":"n"})", "missing field `kind`"},
      {R"({"conn":1,"schema":"s","name":"n","kind":null})", "invalid type: null, expected a string"},
      {R"({"conn":1,"schema":"s","name":"n","kind":"select","x":1})",
       "unknown field `x`, expected one of `conn`, `schema`, `name`, `kind`"},
      {"null", "invalid type: null, expected struct GenerateSqlParams"},
      {R"([1,"s","n"])", "invalid length 3, expected struct GenerateSqlParams with 4 elements"},
  });
  expect_cases<StructureParams>("structure", {
      {R"({"conn":1,"schema":"s","name":5})", "`name` is missing, unknown or has the wrong type"},
      {"null", kShape},
  });
  expect_cases<SchemaGraphParams>("schemaGraph", {
      {R"({"conn":5})", "ok"},
      {"[5]", "ok"},
      {"{}", kShape},
      {R"({"conn":"5"})", "`conn` is missing, unknown or has the wrong type"},
  });
  expect_cases<DesignerOptionsParams>("designerOptions", {
      {"[5]", "ok"},
      {"{}", kShape},
      {R"({"conn":"5"})", "`conn` is missing, unknown or has the wrong type"},
  });
  // Plain form: the array length texts name each record.
  expect_cases<SchemaGraphParams>("m", {{"[]", "invalid length 0, expected struct SchemaGraphParams with 1 element"}});
  // Under the method name "m" the reader's own text comes through, where `designerOptions` gives
  // the shape text for a missing field. This is what shows the record's name in the message.
  expect_cases<DesignerOptionsParams>("m", {{"[]", "invalid length 0, expected struct DesignerOptionsParams with 1 element"}});
  EXPECT_EQ(read_ok<GenerateSqlParams>(R"([1,"s","n","ddl"])"), (GenerateSqlParams{1, "s", "n", "ddl"}));
  EXPECT_EQ(read_ok<StructureParams>(R"([1,"public","users"])"), (StructureParams{1, "public", "users"}));
  EXPECT_EQ(read_ok<SchemaGraphParams>("[5]").conn, 5u);
}

// Follows a plan from its column drafts to applying or discarding it. Only the reading of the
// params is exercised; no plan is made.
TEST(ParamsDesigner, PlanCycle) {
  // A complete draft: `original` and `default` are left out because they are optional, and the six
  // keys given are all required.
  constexpr const char* kDraft = R"({"name":"id","typeName":"int","nullable":false,"primaryKey":true,"unique":false,"dropped":false})";
  // Holds one good column and a trailing comma, with the array and the params still open. Whatever
  // is appended is therefore column 1 and must end with `]}`. The std::string around the first
  // literal is needed because two character pointers can't be added.
  const std::string with_columns = std::string(R"({"conn":1,"table":{"schema":"s","name":"t"},"columns":[)") + kDraft + ",";
  // An empty column list reads, so code that takes the plan has to cope with zero columns. The
  // table may be an array or an object; without its `name` the path stops at `table`.
  expect_cases<PlanColumnsParams>("planColumns", {
      {R"({"conn":1,"table":["s","t"],"columns":[]})", "ok"},
      {R"({"conn":1,"table":["s","t"],"columns":{}})", "`columns` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"table":{"schema":"s"},"columns":[]})", "`table` is missing, unknown or has the wrong type"},
      {R"({"conn":1,"table":["s","t"]})", kShape},
  });
  const std::string bad_type = with_columns +
      R"({"name":"b","typeName":5,"nullable":false,"primaryKey":false,"unique":false,"dropped":false}]})";
  // A second good draft moves the faulty one to index 2. It has seven of eight elements, so
  // `dropped` is missing, and a missing element has no path of its own: the message ends at
  // `columns[2]`.
  const std::string bad_third = with_columns + kDraft + R"(,[null,"c","text",true,null,false,false]]})";
  // `primary` is a key of the column input record, not of the draft, which calls it `primaryKey`.
  // It is refused as unknown but still named in the path.
  const std::string bad_key = with_columns + R"({"name":"b","typeName":"t","nullable":false,"primaryKey":false,"unique":false,"dropped":false,"primary":true}]})";
  EXPECT_EQ(testing::outcome<PlanColumnsParams>("planColumns", bad_type),
            "Bad params for planColumns: `columns[1].typeName` is missing, unknown or has the wrong type");
  EXPECT_EQ(testing::outcome<PlanColumnsParams>("planColumns", bad_third),
            "Bad params for planColumns: `columns[2]` is missing, unknown or has the wrong type");
  EXPECT_EQ(testing::outcome<PlanColumnsParams>("planColumns", bad_key),
            "Bad params for planColumns: `columns[1].primary` is missing, unknown or has the wrong type");

  expect_cases<ApplySchemaParams>("applySchema", {
      {R"({"planId":3,"understood":true})", "ok"},
      {R"({"planId":3,"understood":null})", "`understood` is missing, unknown or has the wrong type"},
      {R"({"planId":3,"understood":true,"typedName":5})", "`typedName` is missing, unknown or has the wrong type"},
      {"[3]", kShape},
  });
  // The plan id must be a whole number that isn't negative, and this record takes nothing else: a
  // second array element is one too many.
  expect_cases<SchemaPlanParams>("discardSchemaPlan", {
      {R"({"planId":-1})", "`planId` is missing, unknown or has the wrong type"},
      {R"({"planId":1.5})", "`planId` is missing, unknown or has the wrong type"},
      {"[3,4]", kShape},
  });

  // One column comes as an array and the other as an object, to show that each element of the list
  // picks its form separately.
  const auto plan = read_ok<PlanColumnsParams>(
      R"({"conn":1,"table":["s","t"],"columns":[[null,"id","int",false,null,true,false,false],)"
      R"({"original":"a","name":"b","typeName":"text","nullable":true,"default":"'x'","primaryKey":false,"unique":true,"dropped":true}]})");
  EXPECT_EQ(plan.table, (TableRefDto{"s", "t"}));
  // Has to be an ASSERT: with fewer than two columns the indexing below would run past the end of
  // the vector.
  ASSERT_EQ(plan.columns.size(), 2u);
  EXPECT_EQ(plan.columns[0], (ColumnDraftDto{std::nullopt, "id", "int", false, std::nullopt, true, false, false}));
  // The default keeps its inner quotes, `'x'`, as the reader passes the text on unchanged.
  EXPECT_EQ(plan.columns[1], (ColumnDraftDto{Text("a"), "b", "text", true, Text("'x'"), false, true, true}));
  for (const char* text : {R"({"planId":3,"understood":true})", "[3,true]", R"({"planId":3,"understood":true,"typedName":null})"}) {
    EXPECT_EQ(read_ok<ApplySchemaParams>(text), (ApplySchemaParams{3, true, std::nullopt})) << text;
  }
}

TEST(ParamsDesigner, ColumnRecords) {
  struct Row {
    const char* text;
    const char* message;
  };
  // `original` at index 0 is optional, so `[]` and `[null]` both get as far as `name` and report
  // length 1. Four elements report 5, because `default` at index 4 may be absent and `primaryKey`
  // at index 5 may not.
  const Row drafts[] = {
      {R"([null,"id","int",false,null,true,false,false])", "ok"},
      {"[]", "invalid length 1, expected struct ColumnDraftDto with 8 elements"},
      {"[null]", "invalid length 1, expected struct ColumnDraftDto with 8 elements"},
      {R"([null,"id","int",false])", "invalid length 5, expected struct ColumnDraftDto with 8 elements"},
      {R"([null,"id","int",false,null,true,false])", "invalid length 7, expected struct ColumnDraftDto with 8 elements"},
      {R"([null,"id","int",false,null,true,false,false,1])", "invalid length 9, expected fewer elements in array"},
      {R"({"name":"id","typeName":"int","nullable":false,"primaryKey":true,"dropped":false})", "missing field `unique`"},
      {R"({"name":"id","typeName":"int","nullable":1,"primaryKey":true,"unique":false,"dropped":false})",
       "invalid type: number, expected a boolean"},
      {R"({"name":"id","typeName":"int","nullable":false,"primaryKey":true,"unique":false,"dropped":false,"primary":true})",
       "unknown field `primary`, expected one of `original`, `name`, `typeName`, `nullable`, `default`, `primaryKey`, "
       "`unique`, `dropped`"},
      {"null", "invalid type: null, expected struct ColumnDraftDto"},
  };
  for (const Row& row : drafts) EXPECT_EQ(testing::nested_outcome<ColumnDraftDto>(row.text), row.message) << row.text;

  // Column inputs arrive inside a held schema change.
  const Row inputs[] = {
      {R"(["id","integer",false])", "ok"},
      {R"(["id","integer",false,null,true])", "ok"},
      {R"(["id","integer"])", "invalid length 2, expected struct ColumnInputDto with 5 elements"},
      {R"(["id","integer",false,null,true,1])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"name":"id","typeName":"integer","nullable":false,"primaryKey":true})",
       "unknown field `primaryKey`, expected one of `name`, `typeName`, `nullable`, `default`, `primary`"},
      {R"({"name":"id","typeName":"integer","nullable":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"name":"id","typeName":"integer","nullable":false,"default":5})", "invalid type: integer `5`, expected a string"},
  };
  // The held route words some failures differently from the drafts above. A number in the wrong
  // place is "integer `5`" instead of "number", and an array that is too long expects "5 elements
  // in sequence" instead of "fewer elements in array". Dropping the route argument would not test
  // the same texts.
  for (const Row& row : inputs) EXPECT_EQ(testing::nested_outcome<ColumnInputDto>(row.text, base::json::Route::Held), row.message) << row.text;
  auto plain = read_nested<ColumnInputDto>(*base::json::parse(R"(["id","integer",false])"), base::json::Route::Held);
  // Stops the test before the dereference below if the read failed.
  ASSERT_TRUE(plain.has_value());
  // `primary` comes out as std::nullopt, not false, when it is absent, so an input can leave it
  // unsaid; a draft must always state its `primaryKey`.
  EXPECT_EQ(*plain, (ColumnInputDto{"id", "integer", false, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace vesk::server::params
