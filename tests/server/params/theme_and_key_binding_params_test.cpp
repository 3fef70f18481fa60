// Theme definitions and the theme methods' params, in the plain form and in
// the path form of the listed file methods; the key binding params.

#include <gtest/gtest.h>

#include <string>

#include "server/params/key_binding_params.h"
#include "server/params/read_text.h"
#include "server/params/theme_params.h"

namespace vesk::server::params {
namespace {

using testing::expect_cases;
using testing::read_ok;

// The five required colours without the optional `code`. It is raw JSON, ready to be pasted in as
// the value of `light` or `dark`.
constexpr const char* kTokens = R"({"surface":"#fff","side":"#eee","ink":"#111","line":"#ccc","accent":"#07f"})";

// The dark set is always the valid kTokens, so a refusal can come only from `light` or `extra`.
// Both are pasted in unquoted: `light` may be any JSON value, even null or an array, and `extra`
// must bring its own leading comma, as in ,"author":"me".
std::string definition(std::string_view light, std::string_view extra = "") {
  return R"({"id":"t1","name":"Theme","light":)" + std::string(light) + R"(,"dark":)" + kTokens +
         std::string(extra) + "}";
}

// `def` is pasted in as raw JSON too, so a caller that wants a JSON string there has to pass the
// quotes with it.
std::string preview(std::string_view def) { return R"({"definition":)" + std::string(def) + "}"; }

// A token set in array form takes five or six elements: `code` may be left out or null, four
// elements are too few and seven too many. An unknown key wins over a missing one: {"author":"me"}
// also lacks `id`, but the message names `author`. In the same way {"surface":16777215} reports
// the wrong type, not the four absent colours.
TEST(ParamsTheme, DefinitionsAndTokenSets) {
  const std::string code = R"({"keyword":"k","string":"s","number":"n","literal":"l","typeName":"t"})";
  // The rows are joined at run time, so the table owns them as strings. In the last row the outer
  // array is the params record itself, which puts "t1" in the place of the definition and gives an
  // error about ThemeDefinitionDto.
  const std::string cases[][2] = {
      {preview(definition(kTokens)), "ok"},
      {preview(R"({"id":"","name":"","light":)" + std::string(kTokens) + R"(,"dark":)" + kTokens + "}"), "ok"},
      {preview(definition(R"(["a","b","c","d","e"])")), "ok"},
      {preview(definition(R"(["a","b","c","d","e",null])")), "ok"},
      {preview(definition(R"(["a","b","c","d","e",["k","s","n","l","t"]])")), "ok"},
      {preview(definition(R"(["a","b","c","d","e",null,1])")), "invalid length 7, expected fewer elements in array"},
      {preview(definition(R"(["a","b","c","d"])")), "invalid length 4, expected struct ThemeTokensDto with 6 elements"},
      {preview(definition(kTokens, R"(,"author":"me")")),
       "unknown field `author`, expected one of `id`, `name`, `light`, `dark`"},
      {preview(R"({"author":"me"})"), "unknown field `author`, expected one of `id`, `name`, `light`, `dark`"},
      {preview("{}"), "missing field `id`"},
      {preview(R"({"id":"t","name":"T"})"), "missing field `light`"},
      {preview(definition(R"({"surface":"#fff","side":"#eee","ink":"#111","line":"#ccc","Accent":"#07f"})")),
       "unknown field `Accent`, expected one of `surface`, `side`, `ink`, `line`, `accent`, `code`"},
      {preview(definition(R"({"surface":16777215})")), "invalid type: number, expected a string"},
      {preview(definition(R"({"surface":"a","side":"b","ink":"c","line":"d","accent":"e","code":{}})")),
       "missing field `keyword`"},
      {preview(definition(R"({"surface":"a","side":"b","ink":"c","line":"d","accent":"e","code":)" +
                          std::string(R"({"keyword":"k","string":"s","number":"n","literal":"l","type_name":"t"}})"))),
       "unknown field `type_name`, expected one of `keyword`, `string`, `number`, `literal`, `typeName`"},
      {preview(definition("null")), "invalid type: null, expected struct ThemeTokensDto"},
      {preview(R"("basalt")"), R"(invalid type: string "basalt", expected struct ThemeDefinitionDto)"},
      {R"(["t1","Theme"])", R"(invalid type: string "t1", expected struct ThemeDefinitionDto)"},
  };
  for (const auto& c : cases) {
    // A refusal carries the method's name in front: the row for {} expects "Bad params for
    // previewTheme: missing field `id`". Success stays the bare "ok".
    const std::string expected = c[1] == "ok" ? "ok" : "Bad params for previewTheme: " + c[1];
    // The input is printed on failure because all rows share this one check.
    EXPECT_EQ(testing::outcome<PreviewThemeParams>("previewTheme", c[0]), expected) << c[0];
  }

  // The params are in array form, definition first and `systemDark` second. Only the light set
  // gets a `code`, so the checks below would show the two sets being mixed up.
  const auto read = read_ok<PreviewThemeParams>(
      "[" + definition(R"({"surface":"a","side":"b","ink":"c","line":"d","accent":"e","code":)" + code + "}") + ",true]");
  EXPECT_EQ(read.definition.light.code, (CodeTokensDto{"k", "s", "n", "l", "t"}));
  // A `code` that was left out stays empty as an optional; it does not become a set of empty
  // strings.
  EXPECT_EQ(read.definition.dark, (ThemeTokensDto{"#fff", "#eee", "#111", "#ccc", "#07f", std::nullopt}));
  EXPECT_EQ(read.system_dark, true);
  // The array form of a definition reads like its object form.
  EXPECT_EQ(read_ok<PreviewThemeParams>(R"({"definition":["t1","Theme",)" + std::string(kTokens) + "," + kTokens + "]}"),
            read_ok<PreviewThemeParams>(preview(definition(kTokens))));
}

TEST(ParamsTheme, MethodParams) {
  const std::string def = definition(kTokens);
  // The c_str() pointers belong to temporaries that live until the end of this whole call
  // expression. Moved into a named table before the call, these rows would dangle.
  expect_cases<PreviewThemeParams>("previewTheme", {
      {R"({"systemDark":true})", "missing field `definition`"},
      {"[]", "invalid length 0, expected struct PreviewThemeParams with 2 elements"},
      {("[" + def + ",true,1]").c_str(), "invalid length 3, expected fewer elements in array"},
      {(R"({"systemDark":"yes","definition":)" + def + "}").c_str(), R"(invalid type: string "yes", expected a boolean)"},
  });
  // `sort` is a name or a map with that name as its single key and null as its value. So
  // {"rating":null} is accepted, {"rating":true} fails on the value, {} fails for having no key,
  // and "Rating" fails because names are matched by case.
  expect_cases<SearchThemeGalleryParams>("searchThemeGallery", {
      {R"({"query":""})", "ok"},
      {R"({"query":"dark","sort":"Rating"})",
       "unknown variant `Rating`, expected one of `downloads`, `rating`, `newest`, `relevance`"},
      {R"({"query":"dark","sort":{"rating":true}})", "invalid type: boolean `true`, expected unit"},
      {R"({"query":"dark","sort":{}})", "invalid value: map, expected map with a single key"},
      {R"({"query":"dark","sort":3})", "invalid type: number, expected string or map"},
      {R"({"sort":"newest"})", "missing field `query`"},
      {R"({"query":null})", "invalid type: null, expected a string"},
      {R"({"query":"a","page":2})", "unknown field `page`, expected `query` or `sort`"},
  });
  EXPECT_EQ(read_ok<SearchThemeGalleryParams>(R"({"query":"dark","sort":{"rating":null}})").sort,
            ThemeGallerySort::Rating);
  EXPECT_EQ(read_ok<SearchThemeGalleryParams>(R"(["dark"])").sort, std::nullopt);

  // The file methods answer with this general text when no key can be named. Their messages give
  // at most the path of a key, without the value or type found: {"path":5} yields only that `path`
  // is wrong.
  constexpr const char* kShape = "the params are missing a field or have the wrong shape";
  // A surplus array element has no key to name, so it gets the general text, as does a missing
  // field at the top level.
  expect_cases<ReadThemeFileParams>("readThemeFile", {
      {R"(["/t.json"])", "ok"},
      {R"(["/t.json",true])", kShape},
      {R"({"path":"/t.json","force":true})", kShape},  // `force` is no key the reply may show
      {R"({"path":5})", "`path` is missing, unknown or has the wrong type"},
      {"{}", kShape},
  });
  // The path ends at the object that could not be read, not at the field inside it. A light set
  // without `accent` is reported as `definition.light`, and a numeric `keyword` in the dark set as
  // `definition.dark.code`. {"path":5} names `path` although the definition is missing as well, so
  // the wrong type is met first.
  expect_cases<WriteThemeFileParams>("writeThemeFile", {
      {(R"({"definition":)" + def + R"(,"path":"/t.json"})").c_str(), "ok"},
      {R"({"path":"/t.json"})", kShape},
      {R"({"path":5})", "`path` is missing, unknown or has the wrong type"},
      {(R"({"path":"/t.json","definition":)" + def + R"(,"overwrite":1})").c_str(),
       "`overwrite` is missing, unknown or has the wrong type"},
      {(R"({"path":"p","definition":)" + definition(R"({"surface":"a","side":"b","ink":"c","line":"d"})") + "}").c_str(),
       "`definition.light` is missing, unknown or has the wrong type"},
      {(R"({"path":"p","definition":{"id":"t","name":"T","light":)" + std::string(kTokens) +
        R"(,"dark":{"surface":"a","side":"b","ink":"c","line":"d","accent":"e","code":{"keyword":1}}}})")
           .c_str(),
       "`definition.dark.code` is missing, unknown or has the wrong type"},
  });
}

// Both strings are required when setting a binding, and a null counts as a wrong type rather than
// as a missing field.
TEST(ParamsKeyBinding, SetAndReset) {
  expect_cases<SetKeyBindingParams>("setKeyBinding", {
      {R"({"command":"a"})", "missing field `chord`"},
      {R"({"chord":"b"})", "missing field `command`"},
      {R"({"command":"a","chord":null})", "invalid type: null, expected a string"},
      {R"({"command":"a","chord":"b","x":1})", "unknown field `x`, expected `command` or `chord`"},
      {"null", "invalid type: null, expected struct SetKeyBindingParams"},
      {R"(["a"])", "invalid length 1, expected struct SetKeyBindingParams with 2 elements"},
  });
  EXPECT_EQ(read_ok<SetKeyBindingParams>(R"({"command":"a","chord":"b"})"), (SetKeyBindingParams{"a", "b"}));
  // The leading space in " a" must survive: the reader neither trims nor otherwise changes the
  // text.
  EXPECT_EQ(read_ok<SetKeyBindingParams>(R"([" a","Mod+K"])"), (SetKeyBindingParams{" a", "Mod+K"}));

  // An empty command passes, so the reader asks only for a string. With a single field the
  // messages change their wording: "1 element" in the singular, and one expected key without a
  // list.
  expect_cases<ResetKeyBindingParams>("resetKeyBinding", {
      {R"({"command":""})", "ok"},
      {"[]", "invalid length 0, expected struct ResetKeyBindingParams with 1 element"},
      {R"(["a","x"])", "invalid length 2, expected fewer elements in array"},
      {R"({"command":5})", "invalid type: number, expected a string"},
      {R"({"command":"a","chord":"x"})", "unknown field `chord`, expected `command`"},
  });
}

}  // namespace
}  // namespace vesk::server::params
