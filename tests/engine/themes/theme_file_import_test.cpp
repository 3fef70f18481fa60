/*
 * Exercises read_theme_file from refusals of the path, through limits on the file, to the theme
 * that a good file yields. The tests write files into the fixture's temporary folder and pass the
 * path together with a list of custom themes. A successful read gives a definition with a fresh
 * id, plus existing_id when the content matches a built-in theme or one from that list. Much of
 * the own-format input comes from theme_file_text and is then padded or damaged, so these tests
 * lean on the writer's layout too.
 */
#include "engine/themes/theme_file_import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/themes/builtin_themes.h"
#include "engine/themes/theme_file_export.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

class ThemeFileImport : public ::testing::Test {
 protected:
  // The stream is a temporary that closes at the end of its statement, so the file is complete on
  // disk before the path is returned.
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // With the default empty list, only built-in themes can supply an existing_id.
  core::Result<ThemeFileRead> read(const fs::path& path, const std::vector<ThemeDefinition>& custom = {}) {
    return read_theme_file(path.string(), custom);
  }

  test::TempDir dir_;
};

// A success becomes "(read)", so an unexpected success shows up as a text mismatch and error() is
// not called on a value.
std::string message_of(const core::Result<ThemeFileRead>& read) { return read ? "(read)" : read.error().message; }

TEST_F(ThemeFileImport, PathAndFileRefusals) {
  auto relative = read_theme_file("themes/x.json", {});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message, "The path to import from must be absolute");
  EXPECT_EQ(relative.error().detail, "themes/x.json");
  EXPECT_EQ(read_theme_file("", {}).error().detail, "");
  // None of these files exists, so the extension is checked before existence. std::filesystem sees
  // ".json" as a bare name without an extension.
  for (const std::string name : {"theme.json5", ".json", "a/..", "theme"}) {
    EXPECT_EQ(message_of(read(dir_.path() / name)), "Choose a .json theme file") << name;
  }
  EXPECT_EQ(message_of(read(dir_.path() / "missing.json")), "missing.json does not exist");
  fs::create_directory(dir_.path() / "folder.json");
  EXPECT_EQ(message_of(read(dir_.path() / "folder.json")), "folder.json is a folder");
  // Opening a pipe for reading normally blocks until a writer appears, so the file type has to be
  // known before an ordinary open, or the test would hang.
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe.json").c_str(), 0600), 0);
  EXPECT_EQ(message_of(read(dir_.path() / "pipe.json")), "pipe.json is not a file");

  // The link's target is a valid theme, so the refusal is about the link and not about the
  // content.
  const fs::path target = write("real.json", theme_file_text(builtin_themes()[1]));
  fs::create_symlink(target, dir_.path() / "theme.json");
  auto link = read(dir_.path() / "theme.json");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message, "theme.json is a link");
  EXPECT_EQ(link.error().hint, "Choose the file it points to.");
  EXPECT_EQ(link.error().kind, core::ErrorKind::Other);

  // The byte 0xFF cannot occur in UTF-8. The file is reported as not being text, with no JSON
  // position.
  EXPECT_EQ(message_of(read(write("bytes.json", "{\"a\":\"\xff\"}"))), "Could not read theme: the file is not text");
}

TEST_F(ThemeFileImport, SizeLimitIsInclusive) {
  // A built-in theme padded with white space to exactly the limit reads.
  std::string text = theme_file_text(builtin_themes()[2]);
  // JSON allows white space after the value, so padding leaves the theme valid. The theme text
  // must be shorter than the limit, or resize would cut it off instead.
  text.resize(kThemeFileLimit, ' ');
  auto at_limit = read(write("at.JSON", text));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->existing_id, "fjord");
  text.push_back(' ');
  EXPECT_EQ(message_of(read(write("over.json", text))), "A theme file can be at most 1 MiB");
}

TEST_F(ThemeFileImport, OwnFormatGetsANewIdAndItsExistingId) {
  const ThemeDefinition paper = builtin_themes()[1];
  auto builtin = read(write("paper.json", theme_file_text(paper)));
  ASSERT_TRUE(builtin) << builtin.error().message;
  EXPECT_TRUE(builtin->definition.id.starts_with("custom-"));
  EXPECT_EQ(builtin->definition.name, "Paper");
  EXPECT_EQ(builtin->definition.light, paper.light);
  EXPECT_EQ(builtin->existing_id, "paper");

  ThemeDefinition mine = paper;
  mine.id = "custom-mine";
  mine.name = "Mine";
  // The id is found because `mine` is in the list passed here. The same text read with an empty
  // list has no match, although its colours are those of Paper.
  auto custom = read(write("mine.json", theme_file_text(mine)), {mine});
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->existing_id, "custom-mine");
  EXPECT_NE(custom->definition.id, "custom-mine");
  // The same colours under another name are not the same theme.
  auto renamed = read(write("mine2.json", theme_file_text(mine)), {});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->existing_id, std::nullopt);
}

TEST_F(ThemeFileImport, OwnFormatErrorsNameTheirPlace) {
  EXPECT_EQ(message_of(read(write("syntax.json", "{\n  \"id\": \"x\",\n  \"name\" \"y\"\n}"))),
            "Invalid theme JSON: the file is not valid JSON (line 3, column 10)");
  std::string wrong_type = theme_file_text(builtin_themes()[0]);
  // The 9 characters are the seven of the colour and its two quotes, so a bare number takes their
  // place. Should the built-in colour change, find gives npos and replace throws.
  wrong_type.replace(wrong_type.find("\"#F7F9FB\""), 9, "7");
  EXPECT_EQ(message_of(read(write("type.json", wrong_type))),
            "Invalid theme JSON: `light.surface` is missing, unknown or has the wrong type");
  std::string unknown = theme_file_text(builtin_themes()[0]);
  // Position 1 is just after the opening brace, which makes the extra field a top-level one. The
  // message then names no field.
  unknown.insert(1, "\"extra\": 1,");
  EXPECT_EQ(message_of(read(write("unknown.json", unknown))),
            "Invalid theme JSON: a field is missing, unknown or has the wrong type");
  ThemeDefinition nameless = builtin_themes()[0];
  // theme_file_text writes the empty name without complaint, so the refusal comes from the reading
  // side.
  nameless.name = "";
  EXPECT_EQ(message_of(read(write("nameless.json", theme_file_text(nameless)))),
            "Use a theme name of 1 to 60 characters");
  // "light" and "colors" together: our own format only.
  EXPECT_EQ(message_of(read(write("both.json", R"({"light": {}, "colors": {}})"))),
            "Invalid theme JSON: `light` is missing, unknown or has the wrong type");
}

TEST_F(ThemeFileImport, VscodeThemesWithCommentsAndTheirNames) {
  // The text starts after the opening brace, so each use can put its own beginning in front. The
  // line comment and the trailing commas are deliberate: strict JSON forbids both.
  const std::string body = R"(
    // exported from an editor
    "colors": {"editor.background": "#1B1F23", "editor.foreground": "#E1E4E8",},
    "tokenColors": [],
  })";
  auto named = read(write("night.json", "{\"name\": \"Night Owl\"," + body));
  ASSERT_TRUE(named) << named.error().message;
  EXPECT_EQ(named->definition.name, "Night Owl");
  EXPECT_TRUE(named->definition.id.starts_with("custom-"));
  EXPECT_EQ(named->definition.dark.surface, "#1B1F23");
  EXPECT_EQ(named->existing_id, std::nullopt);
  // Without a name in the document, the file name minus its last extension is used:
  // harbour.theme.json gives "harbour.theme".
  auto unnamed = read(write("harbour.theme.json", "{" + body));
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->definition.name, "harbour.theme");
}

}  // namespace
}  // namespace vesk::engine
