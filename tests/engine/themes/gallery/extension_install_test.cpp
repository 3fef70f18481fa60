#include "engine/themes/gallery/extension_install.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/themes/builtin_themes.h"
#include "engine/themes/gallery/gallery_fixture.h"
#include "engine/themes/gallery/package_themes.h"
#include "engine/themes/gallery/zip_builder.h"

namespace vesk::engine {
namespace {

// A type and three colours are enough for a theme file to convert. The name inside the file is
// used when the manifest entry has no label.
const char* kDarkTheme = R"({"name": "Harbor Dark", "type": "dark",
  "colors": {"editor.background": "#1B2430", "editor.foreground": "#D8DEE9", "button.background": "#5E81AC"}})";
const char* kLightTheme = R"({"name": "Harbor Light", "type": "light",
  "colors": {"editor.background": "#FAFAF7", "editor.foreground": "#20252B", "button.background": "#2F5D8A"}})";

// The publisher is written with a space on both sides, so the installs that succeed also show that
// the comparison ignores surrounding blanks. The themes text is pasted unescaped into the array:
// it must be a comma-separated list of JSON objects, and an empty string gives an empty list.
std::string manifest(const std::string& themes, const std::string& license = "MIT",
                     const std::string& publisher = "Harbor", const std::string& version = "1.2.0") {
  // Doubled braces are literal ones to fmt. The arguments follow the order of the JSON fields, not
  // the order of the function's parameters.
  return fmt::format(R"({{"publisher": " {} ", "name": "harbor-theme", "version": "{}", "license": "{}",
                         "contributes": {{"themes": [{}]}}}})",
                     publisher, version, license, themes);
}

std::string two_themes() {
  return R"({"label": "Harbor Dark", "uiTheme": "vs-dark", "path": "./themes/dark.json"},
            {"label": "Harbor Light", "uiTheme": "vs", "path": "./themes/light.json"})";
}

class ExtensionInstall : public GalleryFixture {
 protected:
  // Publishes version 1.2.0 of harbor/harbor-theme with this package.
  void publish(const std::string& package, std::string checksum = "", const std::string& license = "MIT") {
    // An empty checksum stands for the matching one, written the way sha256sum does: digest, two
    // spaces, file name. The package therefore passes the integrity check unless a test supplies
    // its own text. Publishing again replaces the replies under the same three paths, which tests
    // with several packages depend on.
    if (checksum.empty()) checksum = sha256_hex(package) + "  harbor-theme.vsix\n";
    const std::string files = api() + "/harbor/harbor-theme/1.2.0/file/";
    reply("/harbor/harbor-theme/1.2.0",
          fmt::format(R"({{"displayName": "Harbor", "license": "{}",
                          "files": {{"download": "{}harbor.vsix", "sha256": "{}harbor.sha256"}}}})",
                      license, files, files));
    reply("/harbor/harbor-theme/1.2.0/file/harbor.vsix", package);
    reply("/harbor/harbor-theme/1.2.0/file/harbor.sha256", std::move(checksum));
  }

  // Both theme files are packed even when the manifest names neither, so a test can vary the
  // manifest alone. Further entries go after them.
  std::string package(const std::string& manifest_text, std::vector<test::ZipEntry> more = {}) {
    std::vector<test::ZipEntry> entries{{"extension/package.json", manifest_text},
                                        {"extension/themes/dark.json", kDarkTheme},
                                        {"extension/themes/light.json", kLightTheme}};
    entries.insert(entries.end(), more.begin(), more.end());
    return test::build_zip(entries);
  }

  core::Result<InstallThemeExtensionResult> install(const std::vector<ThemeDefinition>& custom = {},
                                                    std::string_view version = "1.2.0") {
    return run(install_theme_extension(client(), "harbor", "harbor-theme", std::string(version), custom));
  }

  // An unexpected success comes back as "(installed)", so a failed comparison shows it as text and
  // no error is read from a result that has none.
  std::string failure(const std::vector<ThemeDefinition>& custom = {}) {
    auto result = install(custom);
    return result ? "(installed)" : result.error().message;
  }
};

TEST_F(ExtensionInstall, PairsTheSidesAndReportsThemesAlreadyThere) {
  publish(package(manifest(two_themes())));
  auto first = install();
  ASSERT_TRUE(first) << first.error().message << " " << first.error().detail.value_or("");
  ASSERT_EQ(first->added.size(), 1u);
  const ThemeDefinition& harbor = first->added[0];
  // "Harbor Dark" and "Harbor Light" become the two sides of one theme, named by the part they
  // share.
  EXPECT_EQ(harbor.name, "Harbor");
  EXPECT_TRUE(harbor.id.starts_with("custom-"));
  EXPECT_EQ(harbor.dark.surface, "#1B2430");
  EXPECT_EQ(harbor.light.surface, "#FAFAF7");
  EXPECT_TRUE(first->existing_ids.empty());
  // The order of requests is part of the check: details first, since they hold the links, then the
  // package, then its checksum.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/harbor/harbor-theme/1.2.0",
                                                 "/api/harbor/harbor-theme/1.2.0/file/harbor.vsix",
                                                 "/api/harbor/harbor-theme/1.2.0/file/harbor.sha256"}));

  // Installing again next to the kept theme adds nothing.
  auto again = install({harbor});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->added.empty());
  // The id reported is that of the theme passed in, not a newly made one.
  EXPECT_EQ(again->existing_ids, std::vector<std::string>{harbor.id});
}

// Writes a built-in theme's own tokens out as VS Code theme files and installs them. Converting
// them has to arrive at the same colours, so the install reports the id "fjord" and adds no copy.
// The lambda reads the optional code colours directly, so the chosen theme must define them on
// both sides.
TEST_F(ExtensionInstall, ABuiltInThemeIsReportedByItsId) {
  const ThemeDefinition fjord = builtin_themes()[2];
  auto side_json = [](const ThemeTokens& side, const char* type) {
    return fmt::format(R"({{"name": "Fjord", "type": "{}", "colors": {{"editor.background": "{}",
        "sideBar.background": "{}", "editor.foreground": "{}", "panel.border": "{}", "textLink.foreground": "{}"}},
        "tokenColors": [{{"scope": "keyword", "settings": {{"foreground": "{}"}}}},
                        {{"scope": "string", "settings": {{"foreground": "{}"}}}},
                        {{"scope": "constant.numeric", "settings": {{"foreground": "{}"}}}},
                        {{"scope": "constant.language", "settings": {{"foreground": "{}"}}}},
                        {{"scope": "entity.name.type", "settings": {{"foreground": "{}"}}}}]}})",
                       type, side.surface, side.side, side.ink, side.line, side.accent, side.code->keyword,
                       side.code->string, side.code->number, side.code->literal, side.code->type_name);
  };
  // The package is built by hand because these files sit at the top of the extension folder. The
  // entries have no label, no uiTheme and no leading "./", and light comes first, so pairing has
  // to work from the files' own names and types.
  publish(test::build_zip(
      {{"extension/package.json",
        manifest(R"({"path": "light.json"}, {"path": "dark.json"})")},
       {"extension/light.json", side_json(fjord.light, "light")},
       {"extension/dark.json", side_json(fjord.dark, "dark")}}));
  auto result = install();
  ASSERT_TRUE(result) << result.error().message << " " << result.error().detail.value_or("");
  EXPECT_TRUE(result->added.empty());
  EXPECT_EQ(result->existing_ids, std::vector<std::string>{"fjord"});
}

TEST_F(ExtensionInstall, NamesLicenceAndLinks) {
  // A trailing space, a leading dot and an empty version are each refused as a name, as is an
  // empty publisher below. The empty request list afterwards shows that this happens before
  // anything is sent.
  for (std::string_view version : {"1.2.0 ", ".1", ""}) {
    EXPECT_EQ(install({}, version).error().message, "That is not an Open VSX extension name");
  }
  EXPECT_EQ(run(install_theme_extension(client(), "", "x", "1", {})).error().message,
            "That is not an Open VSX extension name");
  EXPECT_TRUE(registry_.requests().empty());

  // Nothing has been published yet, so the first request, the one for the details, is what fails.
  EXPECT_EQ(failure(), "Open VSX theme details is unavailable right now");
  // Only the registry's details say GPL-3.0; the manifest inside the package still says MIT. The
  // refusal therefore comes from the details.
  publish(package(manifest(two_themes())), "", "GPL-3.0");
  EXPECT_EQ(failure(), "That extension does not have an open-source license VESK can use");
  // The license is acceptable here, so the install gets as far as the links. Both lead to another
  // host and are treated as if there were no package link.
  reply("/harbor/harbor-theme/1.2.0", R"({"license": "MIT", "files": {"download": "https://elsewhere.example/x.vsix",
                                          "sha256": "https://elsewhere.example/x.sha256"}})");
  auto unlinked = install();
  EXPECT_EQ(unlinked.error().message, "Open VSX theme details is unavailable right now");
  EXPECT_EQ(unlinked.error().detail, "no package link");
}

TEST_F(ExtensionInstall, ChecksumForms) {
  const std::string zip = package(manifest(two_themes()));
  std::string upper = sha256_hex(zip);
  // toupper is undefined for negative values, hence the detour through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Leading blanks, upper-case digits and the "*" that sha256sum puts before a binary file's name
  // are all accepted.
  publish(zip, "\n " + upper + " *harbor.vsix");
  EXPECT_TRUE(install());
  // One digit short gives 63 characters. The next case is back at 64 but ends in "g", which is not
  // a hex digit. Both are refused as malformed, while the 64 zeros after them are well formed and
  // fail as a mismatch.
  publish(zip, sha256_hex(zip).substr(1));
  EXPECT_EQ(failure(), "That extension has no valid checksum");
  publish(zip, sha256_hex(zip).substr(1) + "g");
  EXPECT_EQ(failure(), "That extension has no valid checksum");
  publish(zip, std::string(64, '0'));
  EXPECT_EQ(failure(), "That extension package failed its integrity check");
  publish(zip, std::string(257, 'a'));
  // A checksum file of 257 bytes fails as a download, so its content is never judged as a
  // checksum.
  auto long_sum = install();
  EXPECT_EQ(long_sum.error().message, "Open VSX download is unavailable right now");
}

TEST_F(ExtensionInstall, PackageSizeLimit) {
  // Stored bytes make the archive's size exact.
  const std::string base = package(manifest(two_themes()));
  const std::string filler_zip = test::build_zip({{"extension/package.json", manifest(two_themes())},
                                                  {"extension/themes/dark.json", kDarkTheme},
                                                  {"extension/themes/light.json", kLightTheme},
                                                  {"extension/pad", "", true}});
  // The pad entry is empty and stored uncompressed, so this is the size of everything except its
  // content. Adding n bytes to the pad makes the archive exactly n bytes longer, which lets
  // sized() hit a total to the byte.
  const std::size_t overhead = filler_zip.size();
  auto sized = [&](std::size_t total) {
    return test::build_zip({{"extension/package.json", manifest(two_themes())},
                            {"extension/themes/dark.json", kDarkTheme},
                            {"extension/themes/light.json", kLightTheme},
                            {"extension/pad", std::string(total - overhead, 'p'), true}});
  };
  const std::string at_limit = sized(kPackageDownloadLimit);
  ASSERT_EQ(at_limit.size(), kPackageDownloadLimit);
  publish(at_limit);
  // At exactly the limit the download still goes through and the size is refused afterwards, with
  // its own message.
  EXPECT_EQ(failure(), "That extension package is too large to import");
  // One byte less passes the size check. The wrong checksum then stops the install at the
  // integrity check, which proves that the size was accepted. One byte more than the limit already
  // fails in the download.
  publish(sized(kPackageDownloadLimit - 1), std::string(64, '0'));
  EXPECT_EQ(failure(), "That extension package failed its integrity check");
  publish(sized(kPackageDownloadLimit + 1));
  EXPECT_EQ(failure(), "Open VSX download is unavailable right now");
}

TEST_F(ExtensionInstall, PackageMustMatchWhatTheOwnerChose) {
  // Publisher names are compared without regard to case. Versions have to match exactly, so
  // neither a "v" in front nor a suffix behind is tolerated.
  publish(package(manifest(two_themes(), "MIT", "HARBOR")));
  EXPECT_TRUE(install());
  for (const char* version : {"v1.2.0", "1.2.0-rc"}) {
    publish(package(manifest(two_themes(), "MIT", "harbor", version)));
    EXPECT_EQ(failure(), "That extension package does not match the extension you chose") << version;
  }
  // The details say MIT and the manifest says ISC: the two have to agree with each other.
  publish(package(manifest(two_themes(), "ISC")));
  EXPECT_EQ(failure(), "That extension package does not match its license");
  publish(package(manifest("")));
  EXPECT_EQ(failure(), "That extension has no color themes");
  std::string forty_one;
  for (int i = 0; i < 41; ++i) forty_one += std::string(i ? "," : "") + R"({"path": "./themes/dark.json"})";
  publish(package(manifest(forty_one)));
  EXPECT_EQ(failure(), "That extension has too many color themes to import");
  // An entry contains no comma of its own, so cutting after the first comma removes exactly one
  // entry and leaves 40, the largest number accepted.
  forty_one = forty_one.substr(forty_one.find(',') + 1);
  publish(package(manifest(forty_one)));
  auto forty = install();
  ASSERT_TRUE(forty) << forty.error().message;
  EXPECT_EQ(forty->added.size(), 40u);
  // All forty entries name the same file. They are kept as separate themes, told apart by a number
  // after the name.
  EXPECT_EQ(forty->added[39].name, "Harbor Dark 40");
}

TEST_F(ExtensionInstall, UnreadablePackages) {
  // The published checksum matches these bytes, so the install gets past the integrity check and
  // fails on opening the archive.
  publish("not a zip at all");
  auto broken = install();
  EXPECT_EQ(broken.error().message, "That extension package could not be read");
  EXPECT_EQ(broken.error().detail, "the package could not be opened");
  // 300 KiB of zeros deflate to a tiny fraction of their size, which trips the ratio check
  // although the package itself is small.
  publish(test::build_zip({{"extension/package.json", manifest(two_themes())},
                           {"extension/zeros", std::string(300 * 1024, '\0')}}));
  EXPECT_EQ(install().error().detail, "the package has an unsafe compression ratio");
  publish(test::build_zip({{"../package.json", "{}"}}));
  EXPECT_EQ(install().error().detail, "the package has an unsafe file name");
  publish(test::build_zip({{"extension/readme.md", "hi"}}));
  EXPECT_EQ(install().error().message, "That extension package could not be read");
  // This archive opens without trouble; the manifest's text is what fails.
  publish(test::build_zip({{"extension/package.json", "{nope"}}));
  EXPECT_EQ(install().error().detail, "The manifest is not valid JSON");
}

TEST_F(ExtensionInstall, FailedThemesAreReasonsUntilOneConverts) {
  // Three different failures: a file that is not in the package, a path that climbs out of the
  // extension, and a file that holds a list where an object is needed.
  const std::string failing = R"({"label": "Broken", "path": "./themes/missing.json"},
                                 {"path": "../outside.json"},
                                 {"label": "Odd", "path": "./themes/list.json"})";
  const test::ZipEntry list{"extension/themes/list.json", "[]"};
  publish(package(manifest(failing), {list}));
  auto none = install();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "None of that extension's color themes could be imported");
  const std::string detail = none.error().detail.value_or("");
  EXPECT_TRUE(detail.starts_with("Broken: ")) << detail;
  // The reasons are joined with "; " in manifest order. An entry with a label has it in front; the
  // second has none, so its reason stands alone.
  EXPECT_NE(detail.find("; a theme path leaves the extension; Odd: A VS Code theme must be a JSON object"),
            std::string::npos)
      << detail;
  // The same three failures no longer stop the install once a fourth entry converts. With no light
  // partner, that theme keeps its full name.
  publish(package(manifest(failing + R"(, {"path": "./themes/dark.json"})"), {list}));
  auto one = install();
  ASSERT_TRUE(one) << one.error().message;
  ASSERT_EQ(one->added.size(), 1u);
  EXPECT_EQ(one->added[0].name, "Harbor Dark");
}

TEST(ExtensionInstallErrors, TextsOfTheWrappers) {
  EXPECT_EQ(theme_contrast_error("Ink is hard to read").message,
            "A theme in that extension does not pass VESK's contrast checks");
  EXPECT_EQ(theme_contrast_error("Ink is hard to read").detail, "Ink is hard to read");
  EXPECT_EQ(package_read_error("x").message, "That extension package could not be read");
  // The SHA-256 standard's own example for "abc", in lower-case hex. The fixture makes its
  // checksum files with this same function, so a fixed digest is needed to pin the hash itself.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vesk::engine
