// The params of the import steps: the parse options with their three
// null-text states, the target, mapping and mode, whose bodies are read from
// held entries (a body failure ends at the enum's key, a bad tag one step
// below it), and the draft steps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/transfer/import/import_source.h"
#include "server/params/import_params.h"
#include "server/params/read_text.h"

namespace vesk::server::params {
namespace {

using testing::expect_both_modes;
using testing::read_ok;

// A valid target to splice into other cases, so that a failure comes from the part a case varies.
constexpr const char* kTarget = R"({"kind":"existing","schema":"public","name":"orders"})";

// Adds one member after a valid draft id and target. The value goes in as raw JSON, so a string
// needs its own quotes: "mode" with null gives `"mode":null`, not the word in quotes.
std::string mapping_with(std::string_view key, std::string_view value) {
  return std::string(R"({"draftId":9,"target":)") + kTarget + ",\"" + std::string(key) + "\":" + std::string(value) + "}";
}
// The target is raw JSON too, which lets a case pass an array, a number or null in its place.
std::string with_target(std::string_view target) {
  return R"({"draftId":9,"target":)" + std::string(target) + "}";
}
// A mapping whose third element is `third`.
std::string third_mapping(std::string_view third) {
  // The two elements before it are valid, one in array form and one in object form, so `third`
  // sits at index 2 and its failures are expected at `mapping[2]`.
  return mapping_with("mapping", R"([["default"],{"kind":"null"},)" + std::string(third) + "]");
}

// Both variants are read from an object with a `kind` member or from an array that starts with the
// tag. In an object the tag may stand anywhere among the members.
TEST(ParamsImport, TargetBodyFailuresEndAtTheKey) {
  // Each row holds the input, then "ok" or the path where reading fails, then the message. The
  // lengths in the messages leave out the tag: ["existing","public"] has length 1 and
  // ["existing","public","orders","x"] has length 3. Unknown fields are refused in the body, and
  // `types` belongs to `new` but not to `existing`.
  expect_both_modes<ImportMappingParams>("importMapping", {
      {with_target(kTarget), "ok", ""},
      {with_target(R"({"name":"orders","kind":"existing","schema":"public"})"), "ok", ""},
      {with_target(R"(["existing","public","orders"])"), "ok", ""},
      {with_target(R"(["new","public","t",null])"), "ok", ""},
      {with_target(R"({"kind":"new","schema":"","name":"","types":[]})"), "ok", ""},
      {with_target(R"({"kind":"existing","schema":5,"name":"t"})"), "target",
       "invalid type: integer `5`, expected a string"},
      {with_target(R"(["existing","public"])"), "target",
       "invalid length 1, expected struct variant ImportTargetDto::Existing with 2 elements"},
      {with_target(R"(["existing","public","orders","x"])"), "target",
       "invalid length 3, expected 2 elements in sequence"},
      {with_target(R"(["new","public"])"), "target",
       "invalid length 1, expected struct variant ImportTargetDto::New with 3 elements"},
      {with_target(R"(["new","public","t",null,1])"), "target", "invalid length 4, expected 3 elements in sequence"},
      {with_target(R"({"kind":"existing","schema":"public","name":"orders","types":["text"]})"), "target",
       "unknown field `types`, expected `schema` or `name`"},
      {with_target(R"({"kind":"new","schema":"s","name":"t","columns":[]})"), "target",
       "unknown field `columns`, expected one of `schema`, `name`, `types`"},
      {with_target(R"({"kind":"new"})"), "target", "missing field `schema`"},
      {with_target(R"({"kind":"new","schema":"s","name":"t","types":"text"})"), "target",
       R"(invalid type: string "text", expected a sequence)"},
      {with_target(R"({"kind":"new","schema":"s","name":"t","types":[null]})"), "target",
       "invalid type: null, expected a string"},
      {with_target(R"({"kind":"Existing","schema":"public","name":"orders"})"), "target.kind",
       "unknown variant `Existing`, expected `existing` or `new`"},
      {with_target(R"([1,"public","orders"])"), "target[0]", "invalid type: number, expected variant identifier"},
      {with_target("{}"), "target", "missing field `kind`"},
      {with_target("null"), "target", "invalid type: null, expected internally tagged enum ImportTargetDto"},
      {with_target(R"("existing")"), "target",
       R"(invalid type: string "existing", expected internally tagged enum ImportTargetDto)"},
  });
}

// A source column has to fit an unsigned 32-bit number: 4294967295 is read and 4294967296 is not.
// 1.0 counts as floating point although it equals a whole number.
TEST(ParamsImport, MappingElementsAndTheHeldColumn) {
  // Variants without fields treat extras differently by form: {"kind":"null","column":3} is
  // accepted and the column dropped, but ["default",1] is refused for its length. The source
  // variant refuses extras in both forms. A bad tag is located by form as well, at
  // `mapping[2].kind` in an object and `mapping[2][0]` in an array.
  expect_both_modes<ImportMappingParams>("importMapping", {
      {third_mapping(R"({"kind":"source","column":4294967295})"), "ok", ""},
      {third_mapping(R"({"kind":"null","column":3})"), "ok", ""},
      {third_mapping(R"(["source",0])"), "ok", ""},
      // The held column: out-of-range whole numbers are values, the rest types.
      {third_mapping(R"({"kind":"source","column":-1})"), "mapping[2]", "invalid value: integer `-1`, expected u32"},
      {third_mapping(R"({"kind":"source","column":4294967296})"), "mapping[2]",
       "invalid value: integer `4294967296`, expected u32"},
      {third_mapping(R"({"kind":"source","column":1.5})"), "mapping[2]",
       "invalid type: floating point `1.5`, expected u32"},
      {third_mapping(R"({"kind":"source","column":1.0})"), "mapping[2]",
       "invalid type: floating point `1.0`, expected u32"},
      {third_mapping(R"({"kind":"source","column":"1"})"), "mapping[2]", R"(invalid type: string "1", expected u32)"},
      {third_mapping(R"({"kind":"source","column":null})"), "mapping[2]", "invalid type: null, expected u32"},
      {third_mapping(R"({"kind":"source"})"), "mapping[2]", "missing field `column`"},
      {third_mapping(R"({"kind":"source","column":3,"note":1})"), "mapping[2]", "unknown field `note`, expected `column`"},
      {third_mapping(R"(["source"])"), "mapping[2]",
       "invalid length 0, expected struct variant MappingDto::Source with 1 element"},
      {third_mapping(R"(["source",1,2])"), "mapping[2]", "invalid length 2, expected 1 element in sequence"},
      {third_mapping(R"(["default",1])"), "mapping[2]", "invalid length 1, expected 0 elements in sequence"},
      // The tag: a wrong word or a number, one step below the element.
      {third_mapping(R"({"kind":"Source"})"), "mapping[2].kind",
       "unknown variant `Source`, expected one of `default`, `null`, `source`"},
      {third_mapping(R"({"kind":2,"column":0})"), "mapping[2].kind",
       "invalid type: number, expected variant identifier"},
      {third_mapping(R"([2,0])"), "mapping[2][0]", "invalid type: number, expected variant identifier"},
      {third_mapping("null"), "mapping[2]", "invalid type: null, expected internally tagged enum MappingDto"},
      {third_mapping("2"), "mapping[2]", "invalid type: integer `2`, expected internally tagged enum MappingDto"},
      {third_mapping("[]"), "mapping[2]", "missing field `kind`"},
      {mapping_with("mapping", "{}"), "mapping", "invalid type: map, expected a sequence"},
  });

  // The two forms are mixed on purpose, and both source spellings must give the same kind of
  // value. The order has to survive, since elements are told apart by position.
  const ImportMappingParams read = read_ok<ImportMappingParams>(
      mapping_with("mapping", R"([{"kind":"source","column":0},{"kind":"null"},["default"],["source",2]])"));
  EXPECT_EQ(read.mapping, (std::vector<MappingDto>{mapping::Source{0}, mapping::Null{}, mapping::Default{},
                                                   mapping::Source{2}}));
}

// Append and upsert follow the same tag rules as the mapping elements: append drops an extra
// `columns` in an object and refuses it in an array, while upsert needs `columns`.
TEST(ParamsImport, ModeAndTheMappingRecord) {
  // A null mode counts as not given, but a null target is refused because the target is required.
  // In array form the last two elements may be left out: [7, target] is read and [7] fails at
  // length 1. An unknown field ends the path at its own name for `name`, while for `Mode` the path
  // stays at the record.
  expect_both_modes<ImportMappingParams>("importMapping", {
      {mapping_with("mode", R"({"kind":"append","columns":["id"]})"), "ok", ""},
      {mapping_with("mode", R"(["upsert",["id","name"]])"), "ok", ""},
      {mapping_with("mode", "null"), "ok", ""},
      {mapping_with("mode", R"({"kind":"upsert"})"), "mode", "missing field `columns`"},
      {mapping_with("mode", R"({"kind":"upsert","columns":[1]})"), "mode",
       "invalid type: integer `1`, expected a string"},
      {mapping_with("mode", R"({"kind":"upsert","columns":[],"x":1})"), "mode", "unknown field `x`, expected `columns`"},
      {mapping_with("mode", R"(["append",["id"]])"), "mode", "invalid length 1, expected 0 elements in sequence"},
      {mapping_with("mode", "{}"), "mode", "missing field `kind`"},
      {mapping_with("mode", "[]"), "mode", "missing field `kind`"},
      {mapping_with("mode", R"({"kind":null})"), "mode.kind", "invalid type: null, expected variant identifier"},
      {mapping_with("mode", R"({"kind":"merge"})"), "mode.kind", "unknown variant `merge`, expected `append` or `upsert`"},
      {mapping_with("mode", R"("append")"), "mode",
       R"(invalid type: string "append", expected internally tagged enum ImportModeDto)"},
      // The record itself.
      {std::string("[7,") + kTarget + "]", "ok", ""},
      {"[7]", "", "invalid length 1, expected struct ImportMappingParams with 4 elements"},
      {R"([7,{"kind":"x"}])", "[1].kind", "unknown variant `x`, expected `existing` or `new`"},
      {std::string("[7,") + kTarget + R"(,null,{"kind":"upsert"}])", "[3]", "missing field `columns`"},
      {R"({"draftId":9})", "", "missing field `target`"},
      {R"({"draftId":9,"target":null})", "target",
       "invalid type: null, expected internally tagged enum ImportTargetDto"},
      {mapping_with("name", "1"), "name", "unknown field `name`, expected one of `draftId`, `target`, `mapping`, `mode`"},
      {mapping_with("Mode", "1"), "", "unknown field `Mode`, expected one of `draftId`, `target`, `mapping`, `mode`"},
      {std::string(R"({"draftId":"9","target":)") + kTarget + "}", "draftId", R"(invalid type: string "9", expected u64)"},
  });

  // With just the required members given, mapping and mode stay empty optionals.
  const ImportMappingParams plain = read_ok<ImportMappingParams>(with_target(kTarget));
  EXPECT_EQ(plain, (ImportMappingParams{9, import_target::Existing{"public", "orders"}, std::nullopt, std::nullopt}));
  // An empty mapping list is a given mapping with no elements, which differs from a mapping that
  // was left out.
  EXPECT_EQ(read_ok<ImportMappingParams>(mapping_with("mapping", "[]")).mapping, std::vector<MappingDto>{});
  // An upsert without a single column passes the reading; the list has to be present but may be
  // empty.
  EXPECT_EQ(read_ok<ImportMappingParams>(mapping_with("mode", R"({"kind":"upsert","columns":[]})")).mode,
            ImportModeDto(import_mode::Upsert{}));
  // An array for a new table may stop after the name, and the types then count as not given.
  EXPECT_EQ(read_ok<ImportMappingParams>(with_target(R"(["new","s","t"])")).target,
            ImportTargetDto(import_target::New{"s", "t", std::nullopt}));
  // An empty `types` list is kept as an empty vector, so code that uses the target can tell it
  // from absent types.
  EXPECT_EQ(read_ok<ImportMappingParams>(with_target(R"({"kind":"new","schema":"s","name":"t","types":[]})")).target,
            ImportTargetDto(import_target::New{"s", "t", std::vector<Text>{}}));
}

// Everything except the options is valid and fixed, so a failure in these cases lies at `options`
// or below it. The options are raw JSON and may be an object, an array or any other value.
std::string parse_with_options(std::string_view options) {
  return R"({"conn":3,"text":"a,b","format":"csv","options":)" + std::string(options) + "}";
}

TEST(ParamsImport, ParseParamsAndOptions) {
  // The shared end of the unknown field message. The names stand in the order in which array
  // elements fill the options, so `encoding` is element 1 and `nullText` element 3.
  const char* const unknown_option =
      "expected one of `delimiter`, `encoding`, `header`, `nullText`, `unescapeBackslash`, `emptyIsNull`, "
      "`autoLegacy`";
  // For an array that is too short, the message gives the position of the first required element
  // that is missing, not the number of elements sent. [3] holds one element, but path and text may
  // be left out, so reading gets to `format` at position 3 and reports length 3. An array that is
  // too long is reported with its real length, as with 6 here and 8 in the options. Path and text
  // may both be given or both be absent, and enum words must match exactly, so `UTF8` and `utf-8`
  // are refused.
  expect_both_modes<ImportParseParams>("importParse", {
      {R"({"conn":3,"text":"a,b","format":"csv"})", "ok", ""},
      {R"({"conn":3,"path":"/a","text":"a,b","format":"json"})", "ok", ""},
      {R"({"conn":3,"format":"sql"})", "ok", ""},
      {R"([3,null,"a","csv"])", "ok", ""},
      {R"([3,"/a",null,{"csv":null},null])", "ok", ""},
      {R"([3])", "", "invalid length 3, expected struct ImportParseParams with 5 elements"},
      {R"([3,null,"a","csv",{},1])", "", "invalid length 6, expected fewer elements in array"},
      {R"({"conn":3,"text":"a"})", "", "missing field `format`"},
      {R"({"conn":3,"format":"xml"})", "format", "unknown variant `xml`, expected one of `csv`, `json`, `sql`"},
      {R"({"conn":3,"format":"csv","path":5})", "path", "invalid type: number, expected a string"},
      {R"({"conn":3,"format":"csv","foo":1})", "",
       "unknown field `foo`, expected one of `conn`, `path`, `text`, `format`, `options`"},
      {R"({"conn":3,"format":"csv","name":1})", "name",
       "unknown field `name`, expected one of `conn`, `path`, `text`, `format`, `options`"},
      {"null", "", "invalid type: null, expected struct ImportParseParams"},
      // The options.
      {parse_with_options("{}"), "ok", ""},
      {parse_with_options("[]"), "ok", ""},
      {parse_with_options(R"({"delimiter":"\t","encoding":{"latin1":null},"nullText":null})"), "ok", ""},
      {parse_with_options(R"({"delimiter":"","header":null})"), "ok", ""},
      {parse_with_options(R"({"header":"true"})"), "options.header", R"(invalid type: string "true", expected a boolean)"},
      {parse_with_options(R"({"header":1})"), "options.header", "invalid type: number, expected a boolean"},
      {parse_with_options(R"({"encoding":"ascii"})"), "options.encoding",
       "unknown variant `ascii`, expected one of `utf8`, `utf16`, `latin1`"},
      {parse_with_options(R"({"encoding":"UTF8"})"), "options.encoding",
       "unknown variant `UTF8`, expected one of `utf8`, `utf16`, `latin1`"},
      {parse_with_options(R"({"encoding":"utf-8"})"), "options.encoding",
       "unknown variant `utf-8`, expected one of `utf8`, `utf16`, `latin1`"},
      {parse_with_options(R"({"encoding":{"latin1":1}})"), "options.encoding", "invalid type: number, expected unit"},
      {parse_with_options(R"({"nullText":5})"), "options.nullText", "invalid type: number, expected a string"},
      {parse_with_options(R"({"Delimiter":","})"), "options",
       std::string("unknown field `Delimiter`, ") + unknown_option},
      {parse_with_options(R"([",",null,null,null,null,null,null,null])"), "options",
       "invalid length 8, expected fewer elements in array"},
      {parse_with_options(R"([",",5])"), "options[1]", "invalid type: number, expected string or map"},
      {parse_with_options(R"("x")"), "options", R"(invalid type: string "x", expected struct Raw)"},
      {parse_with_options("true"), "options", "invalid type: boolean `true`, expected struct Raw"},
  });
}

// For the other options null means the same as absent, but for the null text it is a state of its
// own, so the reading has to keep the two apart.
TEST(ParamsImport, NullTextKeepsItsThreeStates) {
  using State = ThreeState<Text>::State;
  // The text is compared in each state, so a row that isn't Given also requires the value to be
  // left empty.
  struct Row {
    const char* options;
    State state;
    const char* text;
  };
  // In an array the null text is the fourth element. Three nulls end before it, so it is NotGiven;
  // a fourth null makes it Null. In the last row the JSON escape and the C++ escape both stand for
  // a single backslash followed by N.
  const Row rows[] = {
      {"{}", State::NotGiven, ""},
      {R"({"nullText":null})", State::Null, ""},
      {R"({"nullText":""})", State::Given, ""},
      {R"({"nullText":"NULL"})", State::Given, "NULL"},
      {"[null,null,null]", State::NotGiven, ""},
      {"[null,null,null,null]", State::Null, ""},
      {R"([null,null,null,"\\N"])", State::Given, "\\N"},
  };
  for (const Row& row : rows) {
    const ImportParseParams read = read_ok<ImportParseParams>(parse_with_options(row.options));
    // The lines below dereference the options, so the test has to stop here if they are missing.
    ASSERT_TRUE(read.options.has_value()) << row.options;
    EXPECT_EQ(read.options->null_text.state, row.state) << row.options;
    EXPECT_EQ(read.options->null_text.value, row.text) << row.options;
  }

  // Absent, null, {} and [] options leave every field for the parse to fill.
  EXPECT_EQ(read_ok<ImportParseParams>(R"({"conn":3,"text":"a","format":"csv"})").options, std::nullopt);
  // Null options give an empty optional, just like absent ones, while an empty object or array
  // gives a record that is present with nothing set in it.
  EXPECT_EQ(read_ok<ImportParseParams>(parse_with_options("null")).options, std::nullopt);
  EXPECT_EQ(read_ok<ImportParseParams>(parse_with_options("{}")).options, ImportOptionsRaw{});
  EXPECT_EQ(read_ok<ImportParseParams>(parse_with_options("[]")).options, ImportOptionsRaw{});

  // Two elements set the delimiter and the encoding; the other fields must equal those of a
  // default record, with the null text NotGiven.
  ImportOptionsRaw short_array;
  short_array.delimiter = Text(";");
  short_array.encoding = core::ImportEncoding::Latin1;
  EXPECT_EQ(read_ok<ImportParseParams>(parse_with_options(R"([";","latin1"])")).options, short_array);
  ImportOptionsRaw full;
  full.delimiter = Text("\t");
  full.encoding = core::ImportEncoding::Utf16;
  full.header = false;
  // The state is set and the value left empty, which is how an empty string in the JSON has to
  // come out.
  full.null_text.state = State::Given;
  full.unescape_backslash = true;
  full.empty_is_null = false;
  full.auto_legacy = true;
  // The members come in the reverse of the record's order, so this passes only if they are matched
  // by name. The line break inside the literal is plain JSON whitespace, and the escaped tab in
  // the JSON becomes a real tab.
  EXPECT_EQ(read_ok<ImportParseParams>(parse_with_options(R"({"autoLegacy":true,"emptyIsNull":false,
      "unescapeBackslash":true,"nullText":"","header":false,"encoding":"utf16","delimiter":"\t"})")).options, full);

  // The array without its fifth element and the object with explicit nulls must give the same
  // record.
  EXPECT_EQ(read_ok<ImportParseParams>(R"([3,null,"a","csv"])"),
            (ImportParseParams{3, std::nullopt, Text("a"), core::ExportFormat::Csv, std::nullopt}));
  EXPECT_EQ(read_ok<ImportParseParams>(R"({"conn":3,"text":"a","format":"csv","path":null,"options":null})"),
            (ImportParseParams{3, std::nullopt, Text("a"), core::ExportFormat::Csv, std::nullopt}));
}

// The words read into the core's enums by position: each word's code.
TEST(ParamsImport, WordsMatchTheCoreCodes) {
  // If the word list or the enum were reordered without the other, a valid word would read as its
  // neighbour with no error. Checking each pair makes that visible.
  const std::pair<const char*, core::ExportFormat> formats[] = {
      {"csv", core::ExportFormat::Csv}, {"json", core::ExportFormat::Json}, {"sql", core::ExportFormat::Sql}};
  for (const auto& [word, format] : formats) {
    EXPECT_EQ(read_ok<ImportParseParams>(std::string(R"({"conn":1,"format":")") + word + "\"}").format, format);
  }
  // The encodings go through the options, so this also covers a word read one level below the
  // params.
  const std::pair<const char*, core::ImportEncoding> encodings[] = {{"utf8", core::ImportEncoding::Utf8},
                                                                    {"utf16", core::ImportEncoding::Utf16},
                                                                    {"latin1", core::ImportEncoding::Latin1}};
  for (const auto& [word, encoding] : encodings) {
    EXPECT_EQ(read_ok<ImportParseParams>(parse_with_options(std::string(R"({"encoding":")") + word + "\"}"))
                  .options->encoding,
              encoding);
  }
}

TEST(ParamsImport, DraftStepsNameTheirMethod) {
  // The three methods share one record, so the same cases run under each name. Unlike the layout
  // params, this record refuses unknown fields. A string id is a type failure, while -1 is
  // reported as an invalid number.
  for (const char* method : {"importValidate", "importStart", "importDiscard"}) {
    expect_both_modes<ImportDraftParams>(method, {
        {R"({"draftId":9})", "ok", ""},
        {"[9]", "ok", ""},
        {R"({"draftId":"9"})", "draftId", R"(invalid type: string "9", expected u64)"},
        {R"({"draftId":-1})", "draftId", "invalid number"},
        {"[]", "", "invalid length 0, expected struct ImportDraftParams with 1 element"},
        {"[9,1]", "", "invalid length 2, expected fewer elements in array"},
        {R"({"draftId":9,"conn":1})", "conn", "unknown field `conn`, expected `draftId`"},
        {"null", "", "invalid type: null, expected struct ImportDraftParams"},
    });
    EXPECT_EQ(read_ok<ImportDraftParams>(R"({"draftId":9})"), ImportDraftParams{9});
  }
}

}  // namespace
}  // namespace vesk::server::params
