// The keymap, theme and import-source replies of the shell, and theme
// definitions read back through their params reader.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/json/parse.h"
#include "engine/themes/builtin_themes.h"
#include "server/params/read_params.h"
#include "server/params/theme_definition_dto.h"
#include "server/wire/encode/reply_types.h"
#include "server/wire/keymap_replies.h"
#include "server/wire/reply_text.h"
#include "server/wire/theme_replies.h"

namespace vesk::server {
namespace {

using test::reply_text;

// Builds engine views, theme results and a small local record by hand, turns them into JSON text
// and compares that with literals, which pins the names, order and null form of the keys. Where
// the content comes from the engine itself, as with the default keymap and the built-in themes,
// fragments of the text are checked instead. The theme() helper supplies one definition to two
// tests: one fixes its text, the other parses that text and reads it back through the params
// reader, so writer and reader have to agree.
TEST(KeymapReplies, RowsInWireKeyOrder) {
  engine::KeyBindingsView view{
      {"App", "Editor"},
      {{engine::KeymapCommand{}, "App", "Do it", "global", "⌘K", "⌘J", {"Mod+J"}, {"Mod+K"}, true},
       {std::nullopt, "Editor", "Move", "editor", "↑", "↑", {"ArrowUp"}, {"ArrowUp"}, false}}};
  // The wire name is asked from the engine for the same value-initialised command as in the first
  // row, so the expected text does not depend on which command that is.
  const std::string command(engine::keymap_command_name(engine::KeymapCommand{}));
  EXPECT_EQ(reply_text(view),
            R"({"groups":["App","Editor"],"rows":[{"command":")" + command +
                R"(","group":"App","title":"Do it","context":"global","defaultLabel":"⌘K","label":"⌘J",)"
                R"("bindings":["Mod+J"],"defaultBindings":["Mod+K"],"customized":true},)"
                R"({"command":null,"group":"Editor","title":"Move","context":"editor","defaultLabel":"↑",)"
                R"("label":"↑","bindings":["ArrowUp"],"defaultBindings":["ArrowUp"],"customized":false}]})");
}

TEST(KeymapReplies, DefaultKeymapRowsAreNotCustomized) {
  const auto view = engine::key_bindings_view(engine::Keymap{});
  ASSERT_FALSE(view.rows.empty());
  const std::string text = reply_text(view);
  // One customised row would put this fragment somewhere in the text, so its absence covers the
  // whole list; the non-empty check above keeps the search from passing on a list without rows.
  EXPECT_EQ(text.find(R"("customized":true)"), std::string::npos);
  // rfind with position 0 can match at the very start and nowhere else, which makes it a prefix
  // test. The first 80 characters are enough to show a failure without printing the whole keymap.
  EXPECT_EQ(text.rfind(R"({"groups":["App")", 0), 0u) << text.substr(0, 80);
}

TEST(ImportSourceField, UnsupportedEnginesWithTheirCounts) {
  struct Holder {
    std::vector<std::pair<std::string, std::uint64_t>> unsupported_engines;
  };
  // The field is tried in a local record with its own ops function. The record type is static, so
  // the lambda below can use it without a capture.
  static const ReplyRecordType type(
      {reply_field_as<&Holder::unsupported_engines>("unsupportedEngines", &unsupported_engines_ops)});
  const auto text = [](const Holder& holder) {
    return base::json::to_string(reply_value_of(&holder, type.ops));
  };
  EXPECT_EQ(text({}), R"({"unsupportedEngines":[]})");
  // Counts are held in 64 bits but the reply stops at the largest 32-bit value: 1 << 33 is
  // 8589934592 and is written as 4294967295, while 2 passes through unchanged.
  EXPECT_EQ(text({{{"Oracle", 2}, {"SQL Server", 1ull << 33}}}),
            R"({"unsupportedEngines":[{"engine":"Oracle","count":2},{"engine":"SQL Server","count":4294967295}]})");
}

engine::ThemeDefinition theme(bool with_code) {
  engine::ThemeTokens light{"#fafafa", "#f0f0f0", "#111", "hsl(0 0% 80%)", "#0a84ff", std::nullopt};
  // Code colours go into the light tokens alone. The dark tokens stay without them, so theme(true)
  // covers both forms in one definition.
  if (with_code) light.code = engine::CodeTokens{"#a0f", "#0a0", "#f60", "#06c", "#c06"};
  engine::ThemeTokens dark{"#1c1c1e", "#2c2c2e", "#eee", "#3a3a3c", "#0a84ff", std::nullopt};
  return {"mine", "My \"theme\"", light, dark};
}

TEST(ThemeReplies, TokensWithFiveKeysOrSixWithCodeColours) {
  // Absent code colours leave out the "code" key instead of writing null, as the dark half shows.
  // The light line uses the raw string delimiter x because the hsl colour contains a parenthesis
  // followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(reply_text(theme(true)),
            R"({"id":"mine","name":"My \"theme\"",)"
            R"x("light":{"surface":"#fafafa","side":"#f0f0f0","ink":"#111","line":"hsl(0 0% 80%)","accent":"#0a84ff",)x"
            R"("code":{"keyword":"#a0f","string":"#0a0","number":"#f60","literal":"#06c","typeName":"#c06"}},)"
            R"("dark":{"surface":"#1c1c1e","side":"#2c2c2e","ink":"#eee","line":"#3a3a3c","accent":"#0a84ff"}})");

  const std::string themes = reply_text(ThemesResult{engine::builtin_themes(), {}});
  EXPECT_EQ(themes.rfind(R"({"builtin":[{"id":)", 0), 0u);
  EXPECT_NE(themes.find(R"(],"custom":[]})"), std::string::npos);
}

TEST(ThemeReplies, PreviewVarsSortedOrNull) {
  EXPECT_EQ(reply_text(PreviewThemeResult{std::nullopt, "Ink is too faint on the surface."}),
            R"({"vars":null,"error":"Ink is too faint on the surface."})");
  // The properties are given as --z, then --a, and come out in name order. An absent error is
  // still written as null, so both keys are present in either outcome.
  EXPECT_EQ(reply_text(PreviewThemeResult{engine::CssProperties{{"--z", "1"}, {"--a", "2"}}, std::nullopt}),
            R"({"vars":{"--a":"2","--z":"1"},"error":null})");
}

TEST(ThemeReplies, DefinitionsReadBackThroughTheParamsReader) {
  for (bool with_code : {false, true}) {
    const auto written = theme(with_code);
    const std::string text = reply_text(written);
    auto parsed = base::json::parse(text);
    // An assertion that stops the test, because the next line dereferences and moves from the
    // parsed value. The text is kept apart from it for the failure messages.
    ASSERT_TRUE(parsed) << text;
    const auto read = params::read_nested<params::ThemeDefinitionDto>(std::move(*parsed));
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(read->id.view(), written.id);
    EXPECT_EQ(read->name.view(), written.name);
    // Pairs of pointers let one loop body compare both halves without copying the definitions.
    for (auto [dto, tokens] : {std::pair{&read->light, &written.light}, std::pair{&read->dark, &written.dark}}) {
      EXPECT_EQ(dto->surface.view(), tokens->surface);
      EXPECT_EQ(dto->side.view(), tokens->side);
      EXPECT_EQ(dto->ink.view(), tokens->ink);
      EXPECT_EQ(dto->line.view(), tokens->line);
      EXPECT_EQ(dto->accent.view(), tokens->accent);
      // Must stop the test on a mismatch: the block below tests the written side and then
      // dereferences the side that was read.
      ASSERT_EQ(dto->code.has_value(), tokens->code.has_value());
      if (tokens->code) {
        EXPECT_EQ(dto->code->keyword.view(), tokens->code->keyword);
        EXPECT_EQ(dto->code->string.view(), tokens->code->string);
        EXPECT_EQ(dto->code->number.view(), tokens->code->number);
        EXPECT_EQ(dto->code->literal.view(), tokens->code->literal);
        EXPECT_EQ(dto->code->type_name.view(), tokens->code->type_name);
      }
    }
  }
}

}  // namespace
}  // namespace vesk::server
