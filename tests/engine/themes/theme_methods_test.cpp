/*
 * Covers the theme methods and the length checks that belong to them. The refusal functions return
 * an optional message, and nullopt lets the request through. The asynchronous methods are run to
 * completion on the fixture's runtime, and those that need an engine get the fixture's. Custom
 * themes reach the read method through the engine's settings, so the round trip stores its theme
 * there first.
 */
#include "engine/themes/theme_methods.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/support/engine_fixture.h"
#include "engine/themes/builtin_themes.h"
#include "engine/themes/theme_file_export.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

TEST(ThemeMethodChecks, LimitsInCharactersAndTheirOrder) {
  ThemeDefinition theme = builtin_themes()[0];
  EXPECT_EQ(preview_theme_refusal(theme), std::nullopt);
  // This bound of 200 is separate from the rule of 1 to 60 characters for a name, which a preview
  // reports as an error beside its result.
  theme.name = std::string(200, 'n');
  EXPECT_EQ(preview_theme_refusal(theme), std::nullopt);
  // A check that counted bytes would refuse this name, since each é takes two bytes in UTF-8.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\u00e9";
  theme.name = wide;  // 400 bytes, 200 characters
  EXPECT_EQ(preview_theme_refusal(theme), std::nullopt);
  theme.name = std::string(201, 'n');
  EXPECT_EQ(preview_theme_refusal(theme), "The theme name can be at most 200 characters");
  // The name is still 201 characters long here, so getting the message about the id shows that the
  // id is checked first.
  theme.id = std::string(201, 'i');
  EXPECT_EQ(preview_theme_refusal(theme), "A theme id can be at most 200 characters");
  // The path is checked before the theme.
  EXPECT_EQ(write_theme_file_refusal(std::string(4097, 'p'), theme), "The path can be at most 4096 characters");
  EXPECT_EQ(write_theme_file_refusal(std::string(4096, 'p'), theme), "A theme id can be at most 200 characters");
  EXPECT_EQ(read_theme_file_refusal(std::string(4097, 'p')), "The path can be at most 4096 characters");
  EXPECT_EQ(read_theme_file_refusal(std::string(4096, 'p')), std::nullopt);
  EXPECT_EQ(search_theme_gallery_refusal(std::string(201, 'q')), "The search can be at most 200 characters");
  // Two arguments are too long in this call and in the next, and the earlier one is named.
  EXPECT_EQ(install_theme_extension_refusal(std::string(201, 'a'), std::string(201, 'b'), "1"),
            "The publisher can be at most 200 characters");
  EXPECT_EQ(install_theme_extension_refusal("a", std::string(201, 'b'), std::string(201, 'c')),
            "The extension can be at most 200 characters");
  EXPECT_EQ(install_theme_extension_refusal("a", "b", std::string(201, 'c')), "The version can be at most 200 characters");
}

class ThemeMethods : public test::EngineFixture {
 protected:
  // Blocks the test until the work has finished and hands back its result, so the assertions can
  // follow in plain order.
  template <class T>
  T run(base::Async<T> work) {
    return runtime_.block_on(std::move(work));
  }
  // The round trip test lists this folder and accepts nothing but mine.json in it.
  test::TempDir files_;
};

TEST_F(ThemeMethods, PreviewAnswersTheProblemInsteadOfFailing) {
  ThemeDefinition nameless = builtin_themes()[3];
  nameless.name = "";
  // The result is a plain ThemePreview: the variables are still filled in and the problem travels
  // beside them.
  const ThemePreview preview = preview_theme_method(engine(), nameless, true);
  EXPECT_TRUE(preview.vars.has_value());
  EXPECT_EQ(preview.error, "Use a theme name of 1 to 60 characters");
}

TEST_F(ThemeMethods, WriteThenReadRoundTripsWithTheCustomThemes) {
  ThemeDefinition mine = builtin_themes()[4];
  mine.id = "custom-mine";
  mine.name = "Mine";
  // read_theme_file_method takes no list of custom themes. Without this entry the read would not
  // report "custom-mine".
  engine_->settings->value.appearance.custom_themes.push_back(mine);
  const fs::path path = files_.path() / "mine.json";
  auto written = run(write_theme_file_method(engine(), path.string(), mine, false));
  ASSERT_TRUE(written) << written.error().message;
  for (const auto& entry : fs::directory_iterator(files_.path())) {
    EXPECT_EQ(entry.path().filename(), "mine.json");  // no temporary file is left
  }
  auto read = run(read_theme_file_method(engine(), path.string()));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->existing_id, "custom-mine");
  EXPECT_NE(read->definition.id, "custom-mine");
  EXPECT_EQ(read->definition.light, mine.light);

  // The file now exists and overwrite is false, so the same call that succeeded above must be
  // refused.
  auto again = run(write_theme_file_method(engine(), path.string(), mine, false));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, core::ErrorKind::Other);
  auto relative = run(read_theme_file_method(engine(), "mine.json"));
  EXPECT_EQ(relative.error().message, "The path to import from must be absolute");
}

TEST_F(ThemeMethods, GalleryWorkRunsOffTheRequestTask) {
  // Blank search text is a success with an empty list, not an error.
  auto blank = run(search_theme_gallery_method("   ", std::nullopt));
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
  auto bad = run(install_theme_extension_method(engine(), "a b", "x", "1.0.0"));
  EXPECT_EQ(bad.error().message, "That is not an Open VSX extension name");
}

}  // namespace
}  // namespace vesk::engine
