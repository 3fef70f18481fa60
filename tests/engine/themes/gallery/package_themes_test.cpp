/*
 * Checks how a theme gets from an extension's ZIP package to a named light or dark side. Archives
 * are built in memory and opened as packages, then files are read by package path, with includes
 * followed and merged. The path rules keep lookups inside the extension folder. Further limits
 * bound the number of files, the declared size, the compression ratio, the include depth and the
 * bytes read for one include chain and for one install, and the tests sit on both sides of many of
 * these edges.
 */
#include "engine/themes/gallery/package_themes.h"

#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "engine/themes/gallery/extension_package.h"
#include "engine/themes/gallery/zip_builder.h"

namespace vesk::engine {
namespace {

using base::json::Value;

TEST(ResolvePackagePath, StaysInsideTheExtension) {
  // The second argument is the folder a path starts from. Backslashes turn into slashes, empty and
  // "." segments vanish, ".." removes the segment before it, and an empty path gives the root
  // without its trailing slash. 1024 characters is the longest path accepted.
  const std::vector<std::pair<std::string, std::string>> resolved{
      {"./themes/dark.json", "extension/themes/dark.json"},
      {"themes\\dark.json", "extension/themes/dark.json"},
      {"", "extension"},
      {"themes/../x.json", "extension/x.json"},
      {"a//./b.json", "extension/a/b.json"},
      {std::string(1024, 'a'), "extension/" + std::string(1024, 'a')},
  };
  for (const auto& [path, expected] : resolved) {
    auto out = resolve_package_path(path, "extension/");
    ASSERT_TRUE(out) << path << ": " << out.error();
    EXPECT_EQ(*out, expected);
  }
  // An include starts from the folder of the file that names it, so one step up from themes/ is
  // still inside the extension. A base of "/" falls back to the extension's root.
  EXPECT_EQ(*resolve_package_path("../base.json", "extension/themes/"), "extension/base.json");
  EXPECT_EQ(*resolve_package_path("x.json", "/"), "extension/x.json");
  // Two kinds of refusal. Climbing past the root is one: in "themes/../../x.json" the first ".."
  // cancels "themes" and the second leaves. The other is a malformed path: absolute, with a drive
  // colon, with a NUL, or over 1024 characters. The explicit length 3 keeps the NUL inside the
  // string.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"../dark.json", "a theme path leaves the extension"},
      {"themes/../../x.json", "a theme path leaves the extension"},
      {"/dark.json", "a theme path is not a safe package path"},
      {"C:dark.json", "a theme path is not a safe package path"},
      {std::string("a\0b", 3), "a theme path is not a safe package path"},
      {std::string(1025, 'a'), "a theme path is not a safe package path"},
  };
  for (const auto& [path, message] : refused) EXPECT_EQ(resolve_package_path(path, "extension/").error(), message);
  EXPECT_EQ(resolve_package_path("../../base.json", "extension/themes/").error(), "a theme path leaves the extension");
}

// A test must call open before load, since load reads from the package that open stores.
class PackageThemes : public ::testing::Test {
 protected:
  void open(std::vector<test::ZipEntry> entries) {
    bytes_ = test::build_zip(entries);
    auto opened = open_extension_package(bytes_);
    ASSERT_TRUE(opened) << opened.error();
    package_.emplace(std::move(*opened));
  }
  // Takes a full package path such as "extension/a.json". The paths inside entries are relative to
  // the extension instead and get resolved first.
  std::expected<Value, std::string> load(std::string_view path) { return load_package_theme(*package_, path, 0); }

  // Declared before the package, and so destroyed after it: the archive's bytes outlive the
  // package opened from them.
  std::string bytes_;
  std::optional<ExtensionPackage> package_;
};

TEST_F(PackageThemes, IncludesMergeWithTheIncludingFileWinning) {
  // "../base.json" resolves from extension/themes/ to extension/base.json. The including file also
  // holds a comment and a trailing comma, both of which theme files may contain.
  open({{"extension/themes/dark.json", R"({
          // comments allowed
          "include": "../base.json",
          "colors": {"editor.background": "#101010", "own": "#010101",},
          "tokenColors": [{"scope": "mine"}]})"},
        {"extension/base.json", R"({"type": "light", "name": "Base",
          "colors": {"editor.background": "#FFFFFF", "editor.foreground": "#222222"},
          "tokenColors": [{"scope": "theirs"}]})"}});
  auto value = load("extension/themes/dark.json");
  ASSERT_TRUE(value) << value.error();
  const auto& object = value->as_object();
  const auto& colors = object.find("colors")->as_object();
  // The included file's colours come first, in their own order. The including file overwrites
  // "editor.background" in place and then appends "own", which gives three keys from the four
  // written.
  ASSERT_EQ(colors.size(), 3u);
  EXPECT_EQ(colors.begin()[0].key(), "editor.background");
  EXPECT_EQ(colors.begin()[0].value.as_string(), "#101010");
  EXPECT_EQ(colors.begin()[1].value.as_string(), "#222222");
  EXPECT_EQ(colors.begin()[2].key(), "own");
  const auto& rules = object.find("tokenColors")->as_array();
  // Token rules are joined, not replaced, and here the including file's rule comes first.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].as_object().find("scope")->as_string(), "mine");
  // The including file gives no type, so the included one's is used.
  EXPECT_EQ(object.find("type")->as_string(), "light");
  EXPECT_EQ(object.find("name"), nullptr);  // other members of the included file stay there
}

TEST_F(PackageThemes, IncludeChainsAndTheirFailures) {
  // "self" includes itself, "out" climbs above the extension, and "array" includes a file whose
  // top level is a list. The two bytes of "binary" are not valid UTF-8.
  std::vector<test::ZipEntry> entries{{"extension/self.json", R"({"include": "self.json"})"},
                                      {"extension/out.json", R"({"include": "../../x.json"})"},
                                      {"extension/array.json", R"({"include": "list.json", "type": "dark"})"},
                                      {"extension/list.json", R"([1, 2])"},
                                      {"extension/bad.json", "{nope"},
                                      {"extension/binary.json", "\xff\xfe"}};
  // t0 includes t1 ... t8: eight nested includes.
  for (int i = 0; i <= 9; ++i) {
    // t0 to t8 each include the next file and t9 ends the chain. Every file adds a colour key of
    // its own, so the size of the merged colours tells how many files were read.
    const std::string next = i < 9 ? R"("include": "t)" + std::to_string(i + 1) + R"(.json", )" : "";
    entries.push_back({"extension/t" + std::to_string(i) + ".json", "{" + next + R"("colors": {"k)" +
                                                                          std::to_string(i) + R"(": "#000000"}})"});
  }
  open(entries);
  EXPECT_EQ(load("extension/self.json").error(), "theme includes nest too deeply");
  EXPECT_EQ(load("extension/t0.json").error(), "theme includes nest too deeply");
  // From t1 the chain runs through t2 to t9, which is eight includes and nine files, hence nine
  // keys. Starting at t0 adds one include more and is refused.
  auto eight = load("extension/t1.json");
  ASSERT_TRUE(eight) << eight.error();
  EXPECT_EQ(eight->as_object().find("colors")->as_object().size(), 9u);
  EXPECT_EQ(load("extension/out.json").error(), "a theme path leaves the extension");
  auto array = load("extension/array.json");
  ASSERT_TRUE(array);
  // A list in place of an object adds nothing and is no error. The result still has a colours
  // object, though neither file wrote one.
  EXPECT_TRUE(array->as_object().find("colors")->as_object().empty());
  EXPECT_EQ(array->as_object().find("type")->as_string(), "dark");
  EXPECT_EQ(load("extension/bad.json").error(), "extension/bad.json is not valid JSON");
  // The text check comes before parsing, so this file gets a message of its own rather than the
  // JSON one.
  EXPECT_EQ(load("extension/binary.json").error(), "extension/binary.json is not text");
  EXPECT_FALSE(load("extension/none.json").error().empty());
}

TEST_F(PackageThemes, EntriesTakeLabelTypeAndFallbackName) {
  open({{"extension/themes/dark.json", R"({"name": "Dark+", "colors": {}})"},
        {"extension/themes/plain.json", R"({"colors": {}})"}});
  // Runs one manifest entry through the conversion. The name is the first non-empty one of the
  // entry's label, the theme file's own name, the extension's display name and the extension's
  // name. With no label, dark.json gives "Dark+", plain.json gives "Shown", and an empty display
  // name leaves "ext-name".
  auto side = [&](std::string_view entry, std::string_view label, std::string_view display = "Shown") {
    auto value = base::json::parse(entry);
    return extension_theme_side(*value, *package_, label, display, "ext-name");
  };
  EXPECT_EQ(side(R"({"path": "./themes/dark.json"})", "Night")->name, "Night");
  // Control characters and direction marks never reach a name.
  EXPECT_EQ(side(R"({"path": "./themes/dark.json"})", "Ni\x07ght\xe2\x80\xae")->name, "Night");
  EXPECT_EQ(side(R"({"path": "./themes/dark.json"})", "")->name, "Dark+");
  EXPECT_EQ(side(R"({"path": "themes/plain.json"})", "")->name, "Shown");
  EXPECT_EQ(side(R"({"path": "themes/plain.json"})", "", "")->name, "ext-name");
  // plain.json has no type, so the entry's uiTheme decides between light and dark.
  EXPECT_FALSE(side(R"({"path": "themes/plain.json", "uiTheme": "vs"})", "")->dark);
  EXPECT_TRUE(side(R"({"path": "themes/plain.json", "uiTheme": "vs-dark"})", "")->dark);
  // An entry without a path fails even when it has a label, and an entry that is not an object
  // gets the same message.
  EXPECT_EQ(side(R"({"label": "x"})", "").error(), "a theme has no path");
  EXPECT_EQ(side(R"("themes/plain.json")", "").error(), "a theme has no path");
}

TEST_F(PackageThemes, AFileAlreadyOnTheChainOrPastTheChainsBytesFails) {
  // Each over half the bytes one chain may read.
  const std::string half = R"({"colors": {"k": "#000000"}, "pad": ")" + std::string(kThemeChainBytes / 2, 'p') + R"("})";
  // substr(1) drops the opening brace of the shared text so that the include can be put in front
  // of it. The big files are stored uncompressed because their long run of one letter would
  // deflate far enough to trip the compression ratio limit on opening.
  open({{"extension/a.json", R"({"include": "b.json"})"},
        {"extension/b.json", R"({"include": "./a.json"})"},
        {"extension/big1.json", R"({"include": "big2.json", )" + half.substr(1), true},
        {"extension/big2.json", half, true}});
  // a includes b and b includes a. Meeting a file already on the chain is reported with the same
  // message as a chain that is too long.
  EXPECT_EQ(load("extension/a.json").error(), "theme includes nest too deeply");
  EXPECT_EQ(load("extension/b.json").error(), "theme includes nest too deeply");
  // Read alone, big2 fits. Reached through big1, its bytes are added to those already spent on the
  // chain and pass the limit.
  EXPECT_TRUE(load("extension/big2.json"));
  EXPECT_EQ(load("extension/big1.json").error(), "a file in the package is too large to read");
}

TEST_F(PackageThemes, EntriesNamingOneFileShareItsReadingAndStopEndsTheRest) {
  open({{"extension/themes/dark.json", R"({"name": "Dark+", "type": "dark", "colors": {}})"},
        {"extension/themes/light.json", R"({"type": "light", "colors": {}})"}});
  auto dark = base::json::parse(R"({"path": "./themes/dark.json"})");
  auto light = base::json::parse(R"({"path": "themes/light.json"})");
  auto same = base::json::parse(R"({"path": "themes/./dark.json"})");
  // Entries point at the parsed values above, which must outlive the list. "themes/./dark.json"
  // and "./themes/dark.json" resolve to one file, so four of the five entries share it.
  const std::vector<PackageThemeEntry> entries{
      {&*dark, "Night"}, {&*light, ""}, {&*same, ""}, {&*dark, ""}, {&*same, "Dusk"}};
  auto sides = extension_theme_sides(entries, *package_, "Shown", "ext-name");
  std::vector<std::string> names;
  for (const auto& side : sides) names.push_back(side ? side->name : side.error());
  // Results keep the order of the entries, however the files were grouped for reading. Sharing a
  // reading does not share a name: each entry applies its own label first.
  EXPECT_EQ(names, (std::vector<std::string>{"Night", "Shown", "Dark+", "Dark+", "Dusk"}));

  // Asked between files: the first file is read, nothing after it.
  int asked = 0;
  // The callback says no the first time and yes from then on.
  auto stopped = extension_theme_sides(entries, *package_, "Shown", "ext-name", [&] { return ++asked > 1; });
  EXPECT_TRUE(stopped[0]);
  EXPECT_EQ(stopped[1].error(), "the install was stopped");
  // Entry 3 comes after the stopped entry 1 but names dark.json, which was read before the stop,
  // so it still succeeds.
  EXPECT_EQ(stopped[3]->name, "Dark+");
}

TEST_F(PackageThemes, AFileManyEntriesIncludeCountsForEachWithinTheInstallsBytes) {
  // Four readings take 28 MiB and a fifth would bring the total to 35 MiB. The five entries name
  // five different small files, so no entry shares another's result, and the included file is
  // charged again for each.
  const std::size_t seven_mib = 7 * 1024 * 1024;
  std::vector<test::ZipEntry> files{
      {"extension/shared.json", R"({"type": "dark", "colors": {}, "pad": ")" + std::string(seven_mib, 'p') + R"("})",
       true}};
  std::vector<base::json::Value> paths;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "t" + std::to_string(i) + ".json";
    files.push_back({"extension/" + name, R"({"include": "shared.json"})"});
    paths.push_back(*base::json::parse(R"({"path": ")" + name + R"("})"));
  }
  open(files);
  std::vector<PackageThemeEntry> entries;
  // Entries hold addresses of the vector's elements. They are taken in a second loop because a
  // push_back in the first could move the elements and leave earlier pointers dangling.
  for (const auto& path : paths) entries.push_back({&path, ""});
  auto sides = extension_theme_sides(entries, *package_, "Shown", "ext-name");
  // Four readings of the shared file fit the install's bytes; the fifth does not.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(sides[i]) << i << ": " << sides[i].error();
  EXPECT_EQ(sides[4].error(), "a file in the package is too large to read");
}

TEST(ExtensionPackage, LimitsOnOpening) {
  EXPECT_EQ(open_extension_package("not a zip").error(), "the package could not be opened");
  std::vector<test::ZipEntry> many;
  // 5001 files are refused, and dropping one leaves the 5000 that still open.
  for (int i = 0; i < 5001; ++i) many.push_back({"extension/f" + std::to_string(i), "x", true});
  const std::string too_many = test::build_zip(many);
  EXPECT_EQ(open_extension_package(too_many).error(), "the package has too many files");
  many.pop_back();
  const std::string just_enough = test::build_zip(many);
  EXPECT_TRUE(open_extension_package(just_enough));

  // An unsafe name fails the opening of the whole package, not just the reading of that file. A
  // ".." that stays within the extension, as in the archive after this loop, is accepted.
  for (const char* name : {"../evil.json", "extension/../../evil.json", "/etc/evil.json"}) {
    const std::string zip = test::build_zip({{name, "{}"}});
    EXPECT_EQ(open_extension_package(zip).error(), "the package has an unsafe file name") << name;
  }
  const std::string inside = test::build_zip({{"extension/a/../b.json", "{}"}});
  EXPECT_TRUE(open_extension_package(inside));

  // 300 KiB of zeros deflate to far less than 1/200 of their size.
  const std::string bomb = test::build_zip({{"extension/zeros", std::string(300 * 1024, '\0')}});
  EXPECT_EQ(open_extension_package(bomb).error(), "the package has an unsafe compression ratio");
  // The sizes the archive declares count, before anything is unpacked.
  std::string expands = test::build_zip({{"extension/big", std::string(600 * 1024, 'a'), true}});
  // Declares one byte over 100 MiB. The 600 KiB really stored keep the ratio near 171 to 1, below
  // the limit of 200, so it is the size limit that answers.
  test::declare_first_size(expands, 104'857'601);
  EXPECT_EQ(open_extension_package(expands).error(), "the package expands beyond the safe limit");
  std::string at_limit = test::build_zip({{"extension/big", std::string(600 * 1024, 'a'), true}});
  test::declare_first_size(at_limit, 104'857'600);
  EXPECT_TRUE(open_extension_package(at_limit));
}

TEST(ExtensionPackage, ReadsStopOnePastTheDeclaredSize) {
  // 400 numbers with their commas give at least 800 bytes, far more than the 100 declared later.
  // Their varied digits keep the text from deflating as far as a constant run would.
  std::string text;
  for (int i = 0; i < 400; ++i) text += std::to_string(i * 7919 % 1000) + ",";
  std::string zip = test::build_zip({{"extension/package.json", text}});
  {
    // The inner scope closes this package before the archive's bytes are changed below.
    auto package = open_extension_package(zip);
    ASSERT_TRUE(package);
    EXPECT_EQ(read_package_file(*package, "extension/package.json"), text);
    EXPECT_FALSE(read_package_file(*package, "extension/missing.json"));
  }
  // The headers now promise 100 bytes while the data unpacks to many more. Opening looks at the
  // declared sizes and succeeds. Reading must then fail instead of returning a cut-off text.
  test::declare_first_size(zip, 100);
  auto package = open_extension_package(zip);
  ASSERT_TRUE(package) << package.error();
  auto read = read_package_file(*package, "extension/package.json");
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().empty());
}

}  // namespace
}  // namespace vesk::engine
