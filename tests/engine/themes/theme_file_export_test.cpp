/*
 * Pins the exact text that theme_file_text produces and what write_theme_file does with a table of
 * paths, themes and overwrite flags. The write cases share one temporary tree: `out` receives the
 * files, and `data` is the folder of the store path handed to the writer. They run in order, so a
 * file written by one case is still there for the next, while existing.json is reset before each.
 * Written text is read back through read_theme_definition, which ties the writer to the reader.
 */
#include "engine/themes/theme_file_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/themes/builtin_themes.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored, so the comparison with theme_file_text is exact. A file
// that cannot be opened gives an empty string, which then fails the comparison.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// directory_iterator promises no order, so the names are sorted before they are compared with a
// fixed list. Folders are listed too.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ThemeFileText, PrettyLayoutWithCodeColoursOnlyWherePresent) {
  // The light side has no code colours, so its object must end at `accent` without a trailing
  // comma. The quotes in the name must come out escaped.
  ThemeDefinition theme{"t", "T \"quoted\"", {"#111111", "#222222", "#333333", "#444444", "#555555", std::nullopt},
                        builtin_themes()[0].dark};
  theme.dark.code->type_name = "#ABCDEF";
  EXPECT_EQ(theme_file_text(theme),
            "{\n"
            "  \"id\": \"t\",\n"
            "  \"name\": \"T \\\"quoted\\\"\",\n"
            "  \"light\": {\n"
            "    \"surface\": \"#111111\",\n"
            "    \"side\": \"#222222\",\n"
            "    \"ink\": \"#333333\",\n"
            "    \"line\": \"#444444\",\n"
            "    \"accent\": \"#555555\"\n"
            "  },\n"
            "  \"dark\": {\n"
            "    \"surface\": \"#121821\",\n"
            "    \"side\": \"#0D121A\",\n"
            "    \"ink\": \"#DCE3EE\",\n"
            "    \"line\": \"#263142\",\n"
            "    \"accent\": \"#6E9BFF\",\n"
            "    \"code\": {\n"
            "      \"keyword\": \"#7FA8FF\",\n"
            "      \"string\": \"#5FD0A0\",\n"
            "      \"number\": \"#F0A85C\",\n"
            "      \"literal\": \"#D58BE8\",\n"
            "      \"type_name\": \"#ABCDEF\"\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(WriteThemeFile, ChecksThenWritesAndLeavesNoTemporaryFile) {
  vesk::test::TempDir dir;
  const fs::path root = dir.path();
  const fs::path data = root / "data";
  const fs::path out = root / "out";
  fs::create_directories(data);
  // A folder whose name ends in .json gets past the extension check and so reaches the refusal for
  // folders.
  fs::create_directories(out / "folder.json");
  vesk::test::ScopedEnv home("HOME", std::nullopt);
  const fs::path store = data / "vesk.db";
  const ThemeDefinition theme = builtin_themes()[2];
  // Only the light accent differs from the good theme, so the refusal can come from nothing else.
  ThemeDefinition unreadable = theme;
  unreadable.light.accent = "#FFD166";

  struct Case {
    const char* label;
    std::string path;
    const ThemeDefinition* definition;
    bool overwrite;
    std::string error;  // empty: written
    std::string detail = {};  // of the absolute-path refusal: the path as given
  };
  const std::string existing = (out / "existing.json").string();
  // The two rows for existing.json differ only in the overwrite flag. The folder row sets that
  // flag as well, which shows that it does not extend to folders. fjord.JSON shows that the
  // extension is matched without regard to case.
  const std::vector<Case> cases = {
      {"relative path", "themes/fjord.json", &theme, false, "The path to save to must be absolute",
       "themes/fjord.json"},
      {"empty path", "", &theme, false, "The path to save to must be absolute", ""},
      {"no file name", (out / "..").string(), &theme, false, "The path needs a file name"},
      {"wrong extension", (out / "theme.txt").string(), &theme, false, "Save it as a .json file"},
      {"data folder", (data / "theme.json").string(), &theme, false, "VESK keeps its own files in that folder"},
      {"theme refused", (out / "pale.json").string(), &unreadable, false,
       "Accent needs at least 4.5:1 contrast (currently 1.42:1)"},
      {"onto a folder", (out / "folder.json").string(), &theme, true, "folder.json is a folder"},
      {"existing kept", existing, &theme, false, "A file named existing.json already exists there"},
      {"existing replaced", existing, &theme, true, ""},
      {"new file", (out / "fjord.JSON").string(), &theme, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Restores the content on each pass, so that finding "mine" after a refusal proves this case
    // left the file alone.
    vesk::test::write_file(out / "existing.json", "mine");
    const auto got = write_theme_file(c.path, *c.definition, c.overwrite, store);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      const std::string text = read_text(c.path);
      EXPECT_TRUE(text.starts_with("{\n  \"id\"")) << text;
      EXPECT_EQ(text, theme_file_text(theme));
      EXPECT_EQ(read_theme_definition(text), theme);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, core::ErrorKind::Other);
      EXPECT_EQ(got.error().message, c.error);
      if (c.error.starts_with("The path to save")) {
        EXPECT_EQ(got.error().detail, c.detail);
      }
      EXPECT_EQ(read_text(out / "existing.json"), "mine");
    }
    for (const std::string& name : entries(out)) EXPECT_FALSE(name.ends_with(".part")) << name;
    // The store path is passed as a name and no file is created for it, so `data` must stay empty,
    // also after the refused write into it.
    EXPECT_TRUE(entries(data).empty());
  }
  // Refused targets such as pale.json and theme.txt must be absent once all cases have run.
  EXPECT_EQ(entries(out), (std::vector<std::string>{"existing.json", "fjord.JSON", "folder.json"}));
}

}  // namespace
}  // namespace vesk::engine
