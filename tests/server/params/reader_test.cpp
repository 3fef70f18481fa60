// The reading rules over small records: shapes, presences, numbers direct
// and held, tagged and word choices, flattened groups, and where a failure's
// path ends.

#include "server/params/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "server/params/sample_records.h"
#include "server/params/read_text.h"

namespace vesk::server::params {
namespace {

using namespace samples;
using testing::expect_cases;
using testing::read_ok;

// Used only where the method name selects the path form. It has to match the shape text that the
// dispatch puts after "Bad params for <method>: ", because expect_cases compares the whole string.
constexpr const char* kShape = "the params are missing a field or have the wrong shape";

// Passing "m" as the method makes a failure come out as the reader's own message, while "runQuery"
// in the last test gets the path form instead. Changing the name here would therefore change the
// expected texts.
TEST(ParamsReader, PlainRecordObjectAndArrayForms) {
  // Length faults report how many elements the input holds: `["a"]` gives 1 and `["a","b","c"]`
  // gives 3, though the wording differs for too few and too many. An unknown key such as `zzz` is
  // skipped for this record, which Presences below does not allow.
  expect_cases<Pair>("m", {
      {R"({"first":"a","second":"b"})", "ok"},
      {R"({"second":"b","first":"a","zzz":[1,{}]})", "ok"},
      {R"(["a","b"])", "ok"},
      {"null", "invalid type: null, expected struct Pair"},
      {R"("x\"y")", R"(invalid type: string "x\"y", expected struct Pair)"},
      {"5", "invalid type: number, expected struct Pair"},
      {"true", "invalid type: boolean `true`, expected struct Pair"},
      {"[]", "invalid length 0, expected struct Pair with 2 elements"},
      {R"(["a"])", "invalid length 1, expected struct Pair with 2 elements"},
      {R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
      {R"(["a",1])", "invalid type: number, expected a string"},
      {"{}", "missing field `first`"},
      {R"({"first":"a"})", "missing field `second`"},
      // A wrong type met among the entries comes before any absence.
      {R"({"second":5})", "invalid type: number, expected a string"},
      {R"({"first":null,"second":"b"})", "invalid type: null, expected a string"},
  });
  // A key given twice keeps its last value.
  EXPECT_EQ(read_ok<Pair>(R"({"first":"a","second":"b","first":"c"})"), (Pair{"c", "b"}));
}

// The fields differ in what absence and null mean: `nullable` must be present but may be null,
// `optional` may be either absent or null, and `defaulted` may be absent but refuses null. The
// array form is stricter about absence: `[null]` stops before `optional` and fails, while
// `[null,null]` passes because the three fields after it can be filled in.
TEST(ParamsReader, EveryPresenceInBothForms) {
  expect_cases<Presences>("m", {
      {R"({"nullable":null})", "ok"},
      {R"({"nullable":"x","optional":null,"defaulted":"y","later":7,"tri":null})", "ok"},
      {"{}", "missing field `nullable`"},
      {R"({"optional":"o"})", "missing field `nullable`"},
      {R"({"nullable":null,"defaulted":null})", "invalid type: null, expected a string"},
      {R"({"nullable":null,"extra":1})",
       "unknown field `extra`, expected one of `nullable`, `optional`, `defaulted`, `later`, `tri`"},
      // An unknown key is an entry fault, reported before the missing field.
      {R"({"extra":1})", "unknown field `extra`, expected one of `nullable`, `optional`, `defaulted`, `later`, `tri`"},
      {"[]", "invalid length 0, expected struct Presences with 5 elements"},
      // An optional field without a default must be reached by the array.
      {"[null]", "invalid length 1, expected struct Presences with 5 elements"},
      {"[null,null]", "ok"},
      {R"([null,"o","x",3,"t",6])", "invalid length 6, expected fewer elements in array"},
  });

  // read_ok also returns a default record when the read fails, so the equality below proves a
  // successful read only together with the "ok" case for the same text above.
  const Presences bare = read_ok<Presences>(R"({"nullable":null})");
  EXPECT_EQ(bare, Presences{});
  // An absent key leaves the record's own default "d", not an empty string.
  EXPECT_EQ(bare.defaulted, "d");
  // Absence has to stay distinct from an explicit null, which yields State::Null in the next read.
  EXPECT_EQ(bare.tri.state, ThreeState<Text>::State::NotGiven);

  const Presences full = read_ok<Presences>(R"({"nullable":"n","optional":"o","defaulted":"x","later":7,"tri":null})");
  EXPECT_EQ(full.nullable, std::optional<Text>("n"));
  EXPECT_EQ(full.optional, std::optional<Text>("o"));
  EXPECT_EQ(full.defaulted, "x");
  EXPECT_EQ(full.later, std::optional<std::uint32_t>(7));
  EXPECT_EQ(full.tri.state, ThreeState<Text>::State::Null);

  // Array elements fill the fields in the order the unknown-field message lists them, so index 2
  // is `defaulted` and index 4 is `tri`. The null at index 3 stands for `later`, which accepts it
  // and lets the array go on to `tri`.
  const Presences array = read_ok<Presences>(R"([null,null,"x",null,"t"])");
  EXPECT_EQ(array.defaulted, "x");
  EXPECT_EQ(array.tri.state, ThreeState<Text>::State::Given);
  EXPECT_EQ(array.tri.value, "t");
}

// Integers are judged by how they are written, not by their value: `7.0` and `1e2` are whole
// numbers yet both are refused for a u16. Range faults give the same "invalid number", as with
// 65536, one past the u16 maximum, and 128, one past the i8 maximum. Anything that is not a number
// fails with a type message naming the expected type instead.
TEST(ParamsReader, NumbersReadDirectlyByTheirText) {
  expect_cases<Numbers>("m", {
      {R"({"port":7,"contrast":-128,"count":18446744073709551615})", "ok"},
      {R"({"port":7.0})", "invalid number"},
      {R"({"port":-7})", "invalid number"},
      {R"({"port":65536})", "invalid number"},
      {R"({"port":1e2})", "invalid number"},
      {R"({"port":"7"})", R"(invalid type: string "7", expected u16)"},
      {R"({"port":null})", "invalid type: null, expected u16"},
      {R"({"contrast":128})", "invalid number"},
      {R"({"contrast":[]})", "invalid type: sequence, expected i8"},
      {R"({"count":-1})", "invalid number"},
      {R"({"count":false})", "invalid type: boolean `false`, expected usize"},
      {R"({"scale":{}})", "invalid type: map, expected f32"},
  });
  // A float out of range is not a failure: 1e39 lies above the largest float, about 3.4e38, and
  // becomes infinity. Whole-number text such as 120 is accepted for a floating field.
  const Numbers n = read_ok<Numbers>(R"({"scale":1e39,"ratio":120,"contrast":-5})");
  EXPECT_EQ(n.scale, std::numeric_limits<float>::infinity());
  EXPECT_EQ(n.ratio, 120.0);
  EXPECT_EQ(n.contrast, -5);
  // Overflow keeps the sign, so the negative side is checked separately.
  EXPECT_EQ(read_ok<Numbers>(R"({"scale":-1e39})").scale, -std::numeric_limits<float>::infinity());
}

// JSON has no leading plus on numbers, so this rule is tested by calling integer_from_text
// directly instead of through a params text.
TEST(ParamsReader, IntegerTextsTakeALeadingPlusOnlyBeforeDigits) {
  std::uint16_t u = 0;
  EXPECT_TRUE(integer_from_text("+7", u));
  EXPECT_EQ(u, 7);
  std::int8_t i = 0;
  // The lowest i8 has no positive counterpart in the type, so parsing the digits as an i8 first
  // and negating afterwards would break on it.
  EXPECT_TRUE(integer_from_text("-128", i));
  EXPECT_EQ(i, -128);
  // The whole text must be used up: `1.0`, `1e2` and `07x` begin with digits but are refused for
  // what follows. A plus needs a digit right after it, which rules out both `+` and `+-1`.
  for (const char* bad : {"+-1", "-1", "+", "", "1.0", "65536", "1e2", "07x"}) {
    EXPECT_FALSE(integer_from_text(bad, u)) << bad;
  }
}

// The fields of a tagged choice are held until the tag is known, and a held number fails with more
// detail than a direct one: 65536 gives "invalid value: integer `65536`" here but "invalid number"
// in the direct test. The class depends on spelling: `1.5` is floating point, while `1.50`, the
// same value, is reported as a map, as is `1e3`.
TEST(ParamsReader, HeldNumbersFailByTheirClass) {
  expect_cases<Shape>("m", {
      {R"({"kind":"circle","radius":7})", "ok"},
      {R"({"kind":"circle","radius":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"kind":"circle","radius":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"kind":"circle","radius":1.5})", "invalid type: floating point `1.5`, expected u16"},
      {R"({"kind":"circle","radius":1.0})", "invalid type: floating point `1.0`, expected u16"},
      {R"({"kind":"circle","radius":1.50})", "invalid type: map, expected u16"},
      {R"({"kind":"circle","radius":1e3})", "invalid type: map, expected u16"},
      {R"({"kind":"circle","radius":"7"})", R"(invalid type: string "7", expected u16)"},
      {R"({"kind":"square","side":1,"label":5})", "invalid type: integer `5`, expected a string"},
  });
  // The flattened table reference is held too.
  expect_cases<OnTable>("m", {
      {R"({"label":"x","conn":-1,"schema":"s","name":"n"})", "invalid value: integer `-1`, expected u64"},
      {R"({"label":"x","conn":1.5,"schema":"s","name":"n"})", "invalid type: floating point `1.5`, expected u64"},
  });
}

// Array lengths in these messages leave out the tag, so `["circle"]` has length 0 and
// `["circle",3,4]` has length 2. Extra keys are judged by the chosen variant: square refuses
// `extra`, while circle and dot ignore theirs. The tag itself is read directly, hence "number" for
// `{"kind":1}`, where the bare 5 is called an integer.
TEST(ParamsReader, TaggedChoices) {
  expect_cases<Shape>("m", {
      {R"({"kind":"dot"})", "ok"},
      {R"({"x":1,"kind":"dot","y":[]})", "ok"},
      {R"(["dot"])", "ok"},
      {R"(["dot",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["circle"])", "invalid length 0, expected struct variant Shape::Circle with 1 element"},
      {R"(["circle",3,4])", "invalid length 2, expected 1 element in sequence"},
      {"{}", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"({"kind":1})", "invalid type: number, expected variant identifier"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier"},
      {R"({"kind":"oval"})", "unknown variant `oval`, expected one of `circle`, `square`, `dot`"},
      {R"("circle")", R"(invalid type: string "circle", expected internally tagged enum Shape)"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Shape"},
      {R"({"kind":"square","side":1,"extra":2})", "unknown field `extra`, expected one of `side`, `label`, `format`"},
      {R"({"kind":"square"})", "missing field `side`"},
      {R"({"kind":"circle","radius":2,"extra":2})", "ok"},
      // Word choices inside held entries.
      {R"({"kind":"square","side":2,"format":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"kind":"square","side":2,"format":{"csv":{}}})", "ok"},
      {R"({"kind":"square","side":2,"format":{"csv":[]}})", "invalid type: sequence, expected unit"},
  });
  // The tag may stand anywhere in an object; an array gives it first.
  EXPECT_EQ(read_ok<Shape>(R"({"radius":3,"kind":"circle"})"), Shape(Circle{3}));
  EXPECT_EQ(read_ok<Shape>(R"(["circle",3])"), Shape(Circle{3}));
  // After the tag, elements fill the variant's fields in order, and those not reached take their
  // defaults: here `label` becomes "" and `format` becomes Sql.
  EXPECT_EQ(read_ok<Shape>(R"(["square",4])"), Shape(Square{4, "", Format::Sql}));
  // Checking for Csv shows that the empty map really selected the word, since a skipped `format`
  // would have left Sql. The same `{"csv":{}}` is refused when read directly, as WordChoices
  // shows.
  EXPECT_EQ(read_ok<Shape>(R"({"kind":"square","side":2,"format":{"csv":{}}})"), Shape(Square{2, "", Format::Csv}));
}

// A record with a flattened group has no array form, so `["x"]` fails on its type before any
// element matters. Absences follow field order, but wrong values follow input order: with `name`
// written before `conn` and both wrong, `name` is reported. Keys that neither the record nor the
// group knows are ignored, as `extra` shows.
TEST(ParamsReader, FlattenedGroupsReadAfterTheOwnKeys) {
  expect_cases<OnTable>("m", {
      {R"({"conn":1,"schema":"s","label":"x","name":"n","extra":[1]})", "ok"},
      {R"(["x"])", "invalid type: sequence, expected struct OnTable"},
      // Own keys settle first, then the group in its order.
      {R"({"conn":1})", "missing field `label`"},
      {R"({"label":"x","name":"n"})", "missing field `conn`"},
      {R"({"label":"x","conn":1,"name":"n"})", "missing field `schema`"},
      {R"({"label":"x","conn":1,"schema":"s"})", "missing field `name`"},
      // Held entries are read in their order: "name" before "conn".
      {R"({"label":"x","name":1,"conn":"c"})", "invalid type: integer `1`, expected a string"},
      {R"({"label":"x","format":"tsv","conn":1,"schema":"s","name":"n"})",
       "unknown variant `tsv`, expected `sql` or `csv`"},
  });
  // The record's own `label` stands between the group's keys here, so the group has to be
  // collected from wherever its entries appear, not from one contiguous run.
  const OnTable read = read_ok<OnTable>(R"({"conn":1,"schema":"s","label":"x","name":"n","format":{"csv":null}})");
  EXPECT_EQ(read, (OnTable{"x", Format::Csv, TableParams{1, "s", "n"}}));

  // A flattened tagged choice takes the tag's position when held.
  expect_cases<WithShape>("m", {
      {R"({"id":1,"kind":"dot"})", "ok"},
      {R"({"id":1})", "missing field `kind`"},
      {R"({"kind":"dot"})", "missing field `id`"},
      {R"({"id":1,"kind":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"id":1,"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"id":1,"kind":"square","side":4,"other":1})", "unknown field `other`, expected one of `side`, `label`, `format`"},
  });
  // A held tag may be a position, counted from 0 in the order circle, square, dot, so 1 selects
  // square; TaggedChoices refuses the same number when the tag is read directly. The `id` key
  // belongs to the record and is not handed to the variant, or square would refuse it as an
  // unknown field.
  EXPECT_EQ(read_ok<WithShape>(R"({"kind":1,"id":9,"side":4})"), (WithShape{9, Square{4, "", Format::Sql}}));
}

// These choices are read directly, so a unit payload must be null: `{"csv":{}}` fails here
// although the held form accepts it. The map form needs exactly one key, and both zero keys and
// two keys give the same message. Words are matched with their case, so "CSV" is unknown.
TEST(ParamsReader, WordChoices) {
  expect_cases<Holder>("m", {
      {R"({"format":"csv"})", "ok"},
      {R"({"format":{"csv":null}})", "ok"},
      {R"({"format":{"csv":1}})", "invalid type: number, expected unit"},
      {R"({"format":{"csv":{}}})", "invalid type: map, expected unit"},
      {R"({"format":{}})", "invalid value: map, expected map with a single key"},
      {R"({"format":{"sql":null,"csv":null}})", "invalid value: map, expected map with a single key"},
      {R"({"format":{"tsv":null}})", "unknown variant `tsv`, expected `sql` or `csv`"},
      {R"({"format":"CSV"})", "unknown variant `CSV`, expected `sql` or `csv`"},
      {R"({"format":1})", "invalid type: number, expected string or map"},
      {R"({"format":null})", "invalid type: null, expected string or map"},
  });
  EXPECT_EQ(read_ok<Holder>(R"({"format":{"csv":null}})").format, Format::Csv);
}

// A fault inside an element or map value surfaces as that inner reader's message, with nothing
// about its position; the index appears only in the path form tested below.
TEST(ParamsReader, ListsAndMaps) {
  expect_cases<Holder>("m", {
      {R"({"items":[],"sizes":{}})", "ok"},
      {R"({"items":{}})", "invalid type: map, expected a sequence"},
      {R"({"items":[["a","b"],{"first":"c"}]})", "missing field `second`"},
      {R"({"items":[null]})", "invalid type: null, expected struct Pair"},
      {R"({"sizes":[]})", "invalid type: sequence, expected a map"},
      {R"({"sizes":{"a":1,"b":-1}})", "invalid number"},
  });
  // Elements of one list may mix the array and object forms, and the resulting vector keeps the
  // input order.
  const Holder read = read_ok<Holder>(R"({"items":[["a","b"],{"first":"c","second":"d"}],"sizes":{"a":1,"b":2}})");
  EXPECT_EQ(read.items, (std::vector<Pair>{{"a", "b"}, {"c", "d"}}));
  EXPECT_EQ(read.sizes.at("b"), 2);
}

// In the path form the reader's message is dropped, so a wrong type and a missing field can give
// the same text. An absent field adds no step of its own: `{"spec":{}}` lacks `nullable` yet ends
// at `spec`, and `{"change":{}}` ends at `change`, not `change.kind`. When no step can be shown,
// as for `sizes`, the shape text is used.
TEST(ParamsReader, PathFormShowsThePathDownToTheLastShownKey) {
  expect_cases<Holder>("runQuery", {
      {"null", kShape},
      {"5", kShape},
      {R"({"name":1})", "`name` is missing, unknown or has the wrong type"},
      {R"({"zz":1})", kShape},
      // Index steps take no dot; an unshown key ("first") ends the path.
      {R"({"items":[{"first":"a","second":"b"},{"first":1}]})", "`items[1]` is missing, unknown or has the wrong type"},
      {R"({"items":[["a"]]})", "`items[0]` is missing, unknown or has the wrong type"},
      {R"({"spec":{}})", "`spec` is missing, unknown or has the wrong type"},
      {R"({"spec":{"nullable":null,"later":"x"}})", "`spec` is missing, unknown or has the wrong type"},
      {R"({"spec":{"nullable":null,"name":1}})", "`spec.name` is missing, unknown or has the wrong type"},
      {R"({"spec":{"nullable":null,"zz":1}})", "`spec` is missing, unknown or has the wrong type"},
      // A word choice's step ends the path.
      {R"({"format":{"csv":1}})", "`format` is missing, unknown or has the wrong type"},
      {R"({"format":"CSV"})", "`format` is missing, unknown or has the wrong type"},
      // A tag's failure lies at the tag key or at index 0; held entries at the choice.
      {R"({"change":{"kind":"oval"}})", "`change.kind` is missing, unknown or has the wrong type"},
      {R"({"change":["oval"]})", "`change[0]` is missing, unknown or has the wrong type"},
      {R"({"change":{"kind":"circle","radius":"x"}})", "`change` is missing, unknown or has the wrong type"},
      {R"({"change":{}})", "`change` is missing, unknown or has the wrong type"},
      {"[1]", "`[0]` is missing, unknown or has the wrong type"},
      {"[{\"kind\":\"dot\"},\"sql\",[],{},null,1]", kShape},
      {R"({"sizes":{"a":"x"}})", kShape},
  });
  // A wrong value for the flattened `conn` gives the shape text, while the record's own `label` is
  // named. The second case also lacks the group's keys, but the wrong type is met first.
  expect_cases<OnTable>("runQuery", {
      {R"({"label":"x","conn":"s","schema":"s","name":"n"})", kShape},
      {R"({"label":5})", "`label` is missing, unknown or has the wrong type"},
  });
}

}  // namespace
}  // namespace vesk::server::params
