// The designer's schema changes under "planSchema": every kind in its object
// and array form, the tag anywhere among the keys, and failures reported at
// the change (or at its tag).

#include <gtest/gtest.h>

#include "server/params/designer_params.h"
#include "server/params/read_text.h"

namespace vesk::server::params {
namespace {

using testing::outcome;
using testing::read_ok;
namespace sc = schema_change;

// These texts hold the whole message with the method name, because the helper used here returns it
// in full.
constexpr const char* kAtChange = "Bad params for planSchema: `change` is missing, unknown or has the wrong type";
// A bad tag is the one fault inside a change with a path of its own: `change.op` in the object
// form, and `change[0]`, the first element, in the array form.
constexpr const char* kAtOp = "Bad params for planSchema: `change.op` is missing, unknown or has the wrong type";
constexpr const char* kAtFirst = "Bad params for planSchema: `change[0]` is missing, unknown or has the wrong type";
constexpr const char* kShape = "Bad params for planSchema: the params are missing a field or have the wrong shape";

// The argument is pasted in as it is, without quoting, so it must be a complete JSON value: a bare
// word needs its own quotes. The connection and table around it are valid, which leaves the change
// as the only possible cause of a failure.
std::string with_change(std::string_view change) {
  return R"({"conn":1,"table":{"schema":"s","name":"t"},"change":)" + std::string(change) + "}";
}

std::string plan_outcome(std::string_view change) { return outcome<PlanSchemaParams>("planSchema", with_change(change)); }

// Only the change is returned, by value, so nothing refers to the params record, which is gone
// after this line.
SchemaChangeDto read_change(std::string_view change) { return read_ok<PlanSchemaParams>(with_change(change)).change; }

TEST(ParamsSchemaChange, EveryKindInBothForms) {
  // Two spellings of one change and the single value that both must give.
  struct Row {
    const char* object;
    const char* array;
    SchemaChangeDto expected;
  };
  // In the array form the tag comes first and the fields follow in a fixed order. A trailing
  // optional field reads as none whether it is cut off or sent as null. Forms may be mixed at each
  // level: an object change can hold its target as an array, and the other way round. The texts
  // are not interpreted: the schema "o.s" is not split at the dot, and "whatever" is accepted as
  // an `onDelete` action. `dropTable` has no fields and skips other keys, while `dropColumn`, for
  // one, refuses them.
  const Row rows[] = {
      {R"({"op":"addColumn","name":"c","typeName":"int","nullable":true})", R"(["addColumn","c","int",true])",
       sc::AddColumn{"c", "int", true, std::nullopt}},
      {R"({"name":"c","typeName":"int","nullable":false,"default":"0","op":"addColumn"})",
       R"(["addColumn","c","int",false,"0"])", sc::AddColumn{"c", "int", false, Text("0")}},
      {R"({"op":"changeColumn","original":"c","typeName":"text","nullable":true,"default":null})",
       R"(["changeColumn","c","text",true,null])", sc::ChangeColumn{"c", "text", true, std::nullopt}},
      {R"({"op":"renameColumn","original":"a","name":"b"})", R"(["renameColumn","a","b"])", sc::RenameColumn{"a", "b"}},
      {R"({"op":"dropColumn","name":"c"})", R"(["dropColumn","c"])", sc::DropColumn{{"c"}}},
      {R"({"op":"createIndex","name":"i","columns":["a","b"]})", R"(["createIndex","i",["a","b"]])",
       sc::CreateIndex{"i", {"a", "b"}, std::nullopt}},
      {R"({"op":"createIndex","name":"i","columns":[],"unique":true})", R"(["createIndex","i",[],true])",
       sc::CreateIndex{"i", {}, true}},
      {R"({"op":"dropIndex","name":"i"})", R"(["dropIndex","i"])", sc::DropIndex{{"i"}}},
      {R"({"op":"primaryKey","name":"pk","columns":["id"]})", R"(["primaryKey","pk",["id"]])", sc::PrimaryKey{{"pk", {"id"}}}},
      {R"({"op":"uniqueKey","name":"uk","columns":["a"]})", R"(["uniqueKey","uk",["a"]])", sc::UniqueKey{{"uk", {"a"}}}},
      {R"({"op":"foreignKey","name":"fk","columns":["a"],"target":{"schema":"o.s","name":"p"},"targetColumns":["id"]})",
       R"(["foreignKey","fk",["a"],["o.s","p"],["id"]])",
       sc::ForeignKey{"fk", {"a"}, TableRefDto{"o.s", "p"}, {"id"}, std::nullopt, std::nullopt}},
      {R"({"op":"foreignKey","name":"fk","columns":["a"],"target":["s","p"],"targetColumns":["id"],"onDelete":"whatever","onUpdate":"CASCADE"})",
       R"(["foreignKey","fk",["a"],{"schema":"s","name":"p"},["id"],"whatever","CASCADE"])",
       sc::ForeignKey{"fk", {"a"}, TableRefDto{"s", "p"}, {"id"}, Text("whatever"), Text("CASCADE")}},
      {R"({"op":"check","name":"ck","expression":"a > 0"})", R"(["check","ck","a > 0"])", sc::Check{"ck", "a > 0"}},
      {R"({"op":"dropConstraint","name":"ck"})", R"(["dropConstraint","ck"])", sc::DropConstraint{{"ck"}}},
      {R"({"op":"createTable","columns":[["id","integer",false],{"name":"n","typeName":"text","nullable":true,"default":"''","primary":false}]})",
       R"(["createTable",[["id","integer",false],["n","text",true,"''",false]]])",
       sc::CreateTable{{ColumnInputDto{"id", "integer", false, std::nullopt, std::nullopt},
                        ColumnInputDto{"n", "text", true, Text("''"), false}}}},
      {R"({"op":"createTable","columns":[]})", R"(["createTable",[]])", sc::CreateTable{}},
      {R"({"op":"renameTable","name":"t2"})", R"(["renameTable","t2"])", sc::RenameTable{{"t2"}}},
      {R"({"op":"dropTable","name":"x","whatever":[1]})", R"(["dropTable"])", sc::DropTable{}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(read_change(row.object), row.expected) << row.object;
    // Both forms are compared with the same value, so they cannot drift apart without a failure.
    EXPECT_EQ(read_change(row.array), row.expected) << row.array;
  }
}

TEST(ParamsSchemaChange, FailuresReportTheChangeOrItsTag) {
  struct Row {
    const char* change;
    const char* expected;
  };
  // A tag that is present but wrong is reported at the tag, and the words are matched by exact
  // case. With no tag at all, or a change that is neither object nor array, there is nothing to
  // point to and `change` is reported. Faults in the body stop at `change` too, however deep they
  // lie: a sixth element in a column of `createTable` gives no longer path. The accepted
  // `addColumn` row marks the limit: four elements are enough because the default may be left off,
  // but three lack `nullable`.
  const Row rows[] = {
      // The tag.
      {R"({"op":"RenameTable","name":"x"})", kAtOp},
      {R"({"op":1,"name":"x"})", kAtOp},
      {R"([7,"x"])", kAtFirst},
      {R"(["renametable","x"])", kAtFirst},
      {"{}", kAtChange},
      {"[]", kAtChange},
      {R"("dropTable")", kAtChange},
      {"null", kAtChange},
      // The body, whatever is wrong in it.
      {R"({"op":"addColumn","name":"c","typeName":"int"})", kAtChange},
      {R"({"op":"addColumn","name":"c","typeName":"int","nullable":null})", kAtChange},
      {R"({"op":"addColumn","name":"c","typeName":"int","nullable":true,"extra":1})", kAtChange},
      {R"({"op":"dropColumn","name":"c","cascade":true})", kAtChange},
      {R"({"op":"check","name":"ck"})", kAtChange},
      {R"({"op":"createIndex","name":"i","columns":["a",1]})", kAtChange},
      {R"(["addColumn","c","int",true])", "ok"},
      {R"(["addColumn","c","int"])", kAtChange},
      {R"(["addColumn","c","int",true,null,1])", kAtChange},
      {R"(["dropTable",1])", kAtChange},
      {R"(["renameColumn","a"])", kAtChange},
      {R"(["foreignKey","fk",["a"],["s","p"]])", kAtChange},
      {R"({"op":"foreignKey","name":"fk","columns":["a"],"target":{"name":"p"},"targetColumns":[]})", kAtChange},
      {R"({"op":"foreignKey","name":"fk","columns":["a"],"target":{"schema":"s","name":"p","x":1},"targetColumns":[]})", kAtChange},
      {R"({"op":"foreignKey","name":"fk","columns":["a"],"target":"s.p","targetColumns":[]})", kAtChange},
      {R"({"op":"createTable","columns":[{"name":"id","nullable":true}]})", kAtChange},
      {R"({"op":"createTable","columns":[["id","int",false,null,true,1]]})", kAtChange},
  };
  for (const Row& row : rows) {
    // The change is printed on failure because many rows expect the same text.
    EXPECT_EQ(plan_outcome(row.change), std::string_view(row.expected) == "ok" ? "ok" : row.expected) << row.change;
  }
  // A request without any change is a missing field of the params, so it gives the general text.
  // The next check shows that an incomplete table is reported at `table` even though the change
  // beside it is valid.
  EXPECT_EQ(outcome<PlanSchemaParams>("planSchema", R"({"conn":1,"table":{"schema":"s","name":"t"}})"), kShape);
  EXPECT_EQ(outcome<PlanSchemaParams>("planSchema", R"({"conn":1,"table":{"schema":"s"},"change":{"op":"dropTable"}})"),
            "Bad params for planSchema: `table` is missing, unknown or has the wrong type");

  // The plain form shows the reader's own words for a held body.
  const auto plain = [](std::string_view change) { return testing::nested_outcome<SchemaChangeDto>(change); };
  // The tag is not counted: two elements are sent, but the length is 1. The expected 4 includes
  // the default, although three fields would be enough.
  EXPECT_EQ(plain(R"(["addColumn","c"])"), "invalid length 1, expected struct variant SchemaChangeDto::AddColumn with 4 elements");
  // A kind without fields has its own wording and names no record.
  EXPECT_EQ(plain(R"(["dropTable",1])"), "invalid length 1, expected 0 elements in sequence");
  // The tag is not among the expected names, since it is taken out before the body's keys are
  // checked.
  EXPECT_EQ(plain(R"({"op":"dropColumn","name":"c","cascade":true})"), "unknown field `cascade`, expected `name`");
  EXPECT_EQ(plain(R"({"name":"c"})"), "missing field `op`");
}

}  // namespace
}  // namespace vesk::server::params
