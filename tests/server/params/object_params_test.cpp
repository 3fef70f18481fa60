// The object workspace's params: object references read directly and from a
// held change, changes, the plan steps and new-object drafts.

#include <gtest/gtest.h>

#include "core/catalog/object_list.h"
#include "server/params/object_params.h"
#include "server/params/read_text.h"

namespace vesk::server::params {
namespace {

using core::ObjectKind;
using testing::expect_cases;
using testing::read_ok;

// The refusal text when there is no path to name, as with `null`, a short array, a missing field
// or an unknown top-level "oid".
constexpr const char* kShape = "the params are missing a field or have the wrong shape";
// A valid reference as raw JSON text. It leaves out `identity` and `owner`, which then read as an
// empty text and nullopt.
constexpr const char* kRef = R"({"schema":"public","name":"v","kind":"view"})";

// The text goes in unescaped, so a row can pass an object, an array or a bare `null`. The fixed
// `conn` is valid, so a refusal comes from `object`.
std::string with_object(std::string_view object) { return R"({"conn":3,"object":)" + std::string(object) + "}"; }
std::string with_change(std::string_view change) { return R"({"conn":3,"change":)" + std::string(change) + "}"; }

// A reference read directly keeps its full path: a number as the owner's name is reported at
// `object.owner.name`. The next test reads the same reference inside a change, where that detail
// is lost.
TEST(ParamsObjects, ReferenceReadDirectly) {
  struct Row {
    const char* object;
    const char* expected;
  };
  // The array form takes three to five elements. Two or six are blamed on `object` as a whole,
  // while a wrong element gets its index, as in `object[2]`. An unknown "sql" extends the path,
  // but an unknown "oid" leaves it at `object`. `identity` may be absent but not null.
  const Row rows[] = {
      {kRef, "ok"},
      {R"(["public","v","view"])", "ok"},
      {R"(["public","f","function","integer, text",null])", "ok"},
      {R"(["public","v"])", "`object` is missing, unknown or has the wrong type"},
      {R"(["public","v","view","",null,1])", "`object` is missing, unknown or has the wrong type"},
      {R"(["public","v",5])", "`object[2]` is missing, unknown or has the wrong type"},
      {R"({"schema":"public","name":"v","kind":"View"})", "`object.kind` is missing, unknown or has the wrong type"},
      {R"({"schema":"public","name":"v","kind":"materializedview"})", "`object.kind` is missing, unknown or has the wrong type"},
      {R"({"schema":"public","name":"v","kind":{"trigger":{}}})", "`object.kind` is missing, unknown or has the wrong type"},
      {R"({"schema":"public","name":"v","kind":"view","identity":null})", "`object.identity` is missing, unknown or has the wrong type"},
      {R"({"schema":"public","name":"v","kind":"view","oid":1})", "`object` is missing, unknown or has the wrong type"},
      {R"({"schema":"public","name":"v","kind":"view","sql":"x"})", "`object.sql` is missing, unknown or has the wrong type"},
      {R"({"schema":"public","name":"g","kind":"trigger","owner":{"schema":"public"}})", "`object.owner` is missing, unknown or has the wrong type"},
      {R"({"schema":"public","name":"g","kind":"trigger","owner":{"schema":"public","name":5}})", "`object.owner.name` is missing, unknown or has the wrong type"},
      {"null", "`object` is missing, unknown or has the wrong type"},
  };
  for (const Row& row : rows) {
    // Rows hold only the part after the method name. "ok" has to stay bare, because an accepted
    // read has no prefix.
    const std::string expected =
        std::string_view(row.expected) == "ok" ? "ok" : std::string("Bad params for objectDefinition: ") + row.expected;
    EXPECT_EQ(testing::outcome<ObjectDefinitionParams>("objectDefinition", with_object(row.object)), expected)
        << row.object;
  }
  // "note" is a shown path key, so an unknown "note" is named; "oid" is not.
  expect_cases<ObjectDefinitionParams>("objectDefinition", {
      {(std::string(R"({"conn":3,"note":1,"object":)") + kRef + "}").c_str(), "`note` is missing, unknown or has the wrong type"},
      {(std::string(R"({"conn":3,"oid":1,"object":)") + kRef + "}").c_str(), kShape},
      {"null", kShape},
  });
  // Both spellings of the reference must give this record, so the short array fills the missing
  // identity and owner just as the object form does.
  const ObjectRefDto view{"public", "v", ObjectKind::View, "", std::nullopt};
  EXPECT_EQ(read_ok<ObjectDefinitionParams>(with_object(kRef)).object, view);
  EXPECT_EQ(read_ok<ObjectDefinitionParams>(with_object(R"(["public","v","view"])")).object, view);
  // Mixes the forms: the kind as a one-key object holding null, the owner as an array and an
  // explicit empty identity. With `{}` in place of that null, the kind is refused in the rows
  // above.
  EXPECT_EQ(read_ok<ObjectDefinitionParams>(with_object(
                R"({"schema":"s","name":"g","kind":{"trigger":null},"owner":["s","t"],"identity":""})")).object,
            (ObjectRefDto{"s", "g", ObjectKind::Trigger, "", TableRefDto{"s", "t"}}));
}

// The variant depends on `op`, which may come after the other fields, so the change is held as a
// value before its fields are read. Failures inside it are therefore reported at `change`; only a
// bad tag gets a longer path, `change.op` or `change[0]`.
TEST(ParamsObjects, ChangesAreReadFromTheHeldValue) {
  struct Row {
    // An owning string, since most rows are joined from pieces at run time.
    std::string change;
    const char* expected;
  };
  // A std::string, because two character pointers can't be joined with `+`.
  const std::string ref = kRef;
  // A definition needs `sql`, though it may be empty, and a drop refuses it. A missing `op` is
  // reported at `change`, a wrong one at `change.op`. The kind "View" gives `change` here but
  // `object.kind` when read directly.
  const Row rows[] = {
      {R"({"op":"drop","object":)" + ref + "}", "ok"},
      {R"({"object":)" + ref + R"(,"op":"drop"})", "ok"},
      {R"({"op":"definition","object":)" + ref + R"(,"sql":""})", "ok"},
      {R"(["definition",)" + ref + R"(,"create view v as select 1"])", "ok"},
      // A kind given as a one-key object holding {} reads inside a change.
      {R"({"op":"drop","object":{"schema":"s","name":"g","kind":{"trigger":{}}}})", "ok"},
      {R"({"op":"Drop","object":)" + ref + "}", "`change.op`"},
      {R"({"op":1,"object":)" + ref + "}", "`change.op`"},
      {R"([1,)" + ref + "]", "`change[0]`"},
      {R"({"object":)" + ref + R"(,"sql":"x"})", "`change`"},
      {R"({"op":"drop","object":)" + ref + R"(,"sql":"x"})", "`change`"},
      {R"({"op":"definition","object":)" + ref + "}", "`change`"},
      {R"({"op":"definition","sql":"x"})", "`change`"},
      {R"(["definition",)" + ref + "]", "`change`"},
      {R"(["drop",)" + ref + R"(,"x"])", "`change`"},
      {R"({"op":"drop","object":{"schema":"s","name":"v","kind":"View"}})", "`change`"},
      {R"({"op":"drop","object":{"schema":"s","name":"g","kind":"trigger","owner":{"schema":"s"}}})", "`change`"},
      {"null", "`change`"},
      {R"("drop")", "`change`"},
  };
  for (const Row& row : rows) {
    const std::string expected = std::string_view(row.expected) == "ok"
                                     ? "ok"
                                     : std::string("Bad params for planObject: ") + row.expected +
                                           " is missing, unknown or has the wrong type";
    EXPECT_EQ(testing::outcome<PlanObjectParams>("planObject", with_change(row.change)), expected) << row.change;
  }

  // Gives the reader's own message without a path, which shows the causes that the rows above all
  // fold into `change`.
  const auto plain = [](std::string_view change) { return testing::nested_outcome<ObjectChangeDto>(change); };
  // The tag isn't counted: after "definition" one element is left of the two needed, hence length
  // 1.
  EXPECT_EQ(plain(R"(["definition",)" + ref + "]"),
            "invalid length 1, expected struct variant ObjectChangeDto::Definition with 2 elements");
  EXPECT_EQ(plain(R"(["drop"])"), "invalid length 0, expected struct variant ObjectChangeDto::Drop with 1 element");
  // Too many elements give a different text from too few, and the tag is again left out of the
  // count.
  EXPECT_EQ(plain(R"(["drop",)" + ref + R"(,"x"])"), "invalid length 2, expected 1 element in sequence");
  // `op` has been used up as the tag by now, so the list of expected fields names `object` alone.
  EXPECT_EQ(plain(R"({"op":"drop","object":)" + ref + R"(,"sql":"x"})"), "unknown field `sql`, expected `object`");
  // An overlong array inside the held value says "expected 5 elements in sequence", while a direct
  // read says "expected fewer elements in array".
  EXPECT_EQ(plain(R"({"op":"drop","object":["s","v","view","",null,1]})"), "invalid length 6, expected 5 elements in sequence");
  EXPECT_EQ(plain("3"), "invalid type: integer `3`, expected internally tagged enum ObjectChangeDto");

  const ObjectRefDto view{"public", "v", ObjectKind::View, "", std::nullopt};
  EXPECT_EQ(read_ok<PlanObjectParams>(with_change(R"(["definition",)" + ref + R"(,"select 1"])")).change,
            ObjectChangeDto(object_change::Definition{view, "select 1"}));
  // With `op` last, the variant must still be picked correctly and the earlier `object` kept.
  EXPECT_EQ(read_ok<PlanObjectParams>(with_change(R"({"object":)" + ref + R"(,"op":"drop"})")).change,
            ObjectChangeDto(object_change::Drop{view}));
}

// A short array is reported at the first required position it can't fill, not at its own length.
// `[3,"function"]` has two elements, but the optional schema at index 2 may be absent, so the
// failure falls on the name at index 3 and reads "invalid length 3".
TEST(ParamsObjects, PlanStepsAndDrafts) {
  // Only `typedName` may be left out. `understood` must be a real boolean: absent, null and the
  // text "true" are all refused.
  expect_cases<ApplyObjectParams>("applyObject", {
      {R"({"conn":3,"planId":12,"understood":false,"typedName":"v"})", "ok"},
      {"[3,12,true]", "ok"},
      {"[3,12]", kShape},
      {R"([3,12,true,"v",0])", kShape},
      {R"({"conn":3,"planId":12})", kShape},
      {R"({"conn":3,"planId":12,"understood":"true"})", "`understood` is missing, unknown or has the wrong type"},
      {R"({"conn":3,"planId":12,"understood":null})", "`understood` is missing, unknown or has the wrong type"},
  });
  // 18446744073709551615 is the largest unsigned 64-bit value, so the next number up is refused,
  // as is a quoted number.
  expect_cases<DiscardObjectPlanParams>("discardObjectPlan", {
      {R"({"conn":3,"planId":18446744073709551615})", "ok"},
      {R"({"conn":3,"planId":"12"})", "`planId` is missing, unknown or has the wrong type"},
      {R"({"conn":3,"planId":18446744073709551616})", "`planId` is missing, unknown or has the wrong type"},
      {R"({"conn":3,"planId":4,"sql":"x"})", "`sql` is missing, unknown or has the wrong type"},
  });
  expect_cases<NewObjectDraftParams>("newObjectDraft", {
      {R"({"conn":3,"kind":"view","name":"v"})", "ok"},
      {R"({"conn":3,"kind":"View","name":"v"})", "`kind` is missing, unknown or has the wrong type"},
      {R"({"conn":-1,"kind":"view","name":"v"})", "`conn` is missing, unknown or has the wrong type"},
      {"null", kShape},
  });
  // Plain texts show where the array forms run short.
  expect_cases<NewObjectDraftParams>("m", {
      {"[]", "invalid length 0, expected struct NewObjectDraftParams with 5 elements"},
      {"[3]", "invalid length 1, expected struct NewObjectDraftParams with 5 elements"},
      {R"([3,"function"])", "invalid length 3, expected struct NewObjectDraftParams with 5 elements"},
      {R"([3,"function",null])", "invalid length 3, expected struct NewObjectDraftParams with 5 elements"},
      {R"([3,"function",null,"f",null,1])", "invalid length 6, expected fewer elements in array"},
      {R"({"conn":3,"kind":"table","name":"t"})",
       "unknown variant `table`, expected one of `view`, `materializedView`, `trigger`, `function`, `procedure`, `sequence`"},
      {R"({"conn":3,"kind":"view","name":"v","Owner":"t"})",
       "unknown field `Owner`, expected one of `conn`, `kind`, `schema`, `name`, `owner`"},
      {"null", "invalid type: null, expected struct NewObjectDraftParams"},
  });
  // Index 2, `understood`, is the first gap. The 4 counts the whole record, including the optional
  // `typedName`.
  expect_cases<ApplyObjectParams>("m", {{"[3,12]", "invalid length 2, expected struct ApplyObjectParams with 4 elements"}});

  EXPECT_EQ(read_ok<ApplyObjectParams>(R"({"conn":3,"planId":12,"understood":true,"typedName":null})"),
            (ApplyObjectParams{3, 12, true, std::nullopt}));
  // An absent schema, a null schema and an array that stops before the owner all give the same
  // draft.
  for (const char* text : {R"({"conn":3,"kind":"sequence","name":"n"})", R"({"conn":3,"kind":"sequence","schema":null,"name":"n"})",
                           R"([3,"sequence",null,"n"])"}) {
    EXPECT_EQ(read_ok<NewObjectDraftParams>(text),
              (NewObjectDraftParams{3, ObjectKind::Sequence, std::nullopt, "n", std::nullopt}))
        << text;
  }
  // The owner of a draft is a plain text, unlike the table reference that an object reference
  // carries.
  EXPECT_EQ(read_ok<NewObjectDraftParams>(R"([3,{"trigger":null},"s","g","t"])"),
            (NewObjectDraftParams{3, ObjectKind::Trigger, Text("s"), "g", Text("t")}));
  // Matched by index with `words` below, so a new kind needs an entry at the same place in both
  // arrays and a higher loop bound.
  const ObjectKind kinds[] = {ObjectKind::View,     ObjectKind::MaterializedView, ObjectKind::Trigger,
                              ObjectKind::Function, ObjectKind::Procedure,        ObjectKind::Sequence};
  const char* const words[] = {"view", "materializedView", "trigger", "function", "procedure", "sequence"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(read_ok<NewObjectDraftParams>(std::string(R"({"conn":1,"name":"n","kind":")") + words[i] + "\"}").kind,
              kinds[i]);
  }
}

}  // namespace
}  // namespace vesk::server::params
