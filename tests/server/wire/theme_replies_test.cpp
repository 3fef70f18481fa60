// The replies of the theme file and gallery methods.

#include "server/wire/theme_replies.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {
namespace {

namespace json = base::json;

// Builds a fresh definition on each call for the tests below. The light side has no code colours
// and the dark side has all five, so a single theme shows both forms of that optional part.
engine::ThemeDefinition theme() {
  engine::ThemeTokens light{"#FFFFFF", "#F0F0F0", "#111111", "#DDDDDD", "#0055AA", std::nullopt};
  engine::ThemeTokens dark{"#111111", "#0A0A0A", "#EEEEEE", "#333333", "#66AAFF",
                           engine::CodeTokens{"#AA00AA", "#00AA00", "#AA5500", "#0000AA", "#AAAA00"}};
  return engine::ThemeDefinition{"custom-1", "Harbor", light, dark};
}

TEST(ThemeReplies, ThemeFileRead) {
  // Shared by the three expectations, so a theme has to read the same alone and inside a list. The
  // light side has no "code" member at all, since an unset one is left out.
  const std::string definition =
      R"({"id":"custom-1","name":"Harbor",)"
      R"("light":{"surface":"#FFFFFF","side":"#F0F0F0","ink":"#111111","line":"#DDDDDD","accent":"#0055AA"},)"
      R"("dark":{"surface":"#111111","side":"#0A0A0A","ink":"#EEEEEE","line":"#333333","accent":"#66AAFF",)"
      R"("code":{"keyword":"#AA00AA","string":"#00AA00","number":"#AA5500","literal":"#0000AA","typeName":"#AAAA00"}}})";
  // Here the unset id is written as null, unlike the unset code colours inside the definition.
  EXPECT_EQ(json::to_string(to_reply_value(ReadThemeFileResult{theme(), std::nullopt})),
            R"({"definition":)" + definition + R"(,"existingId":null})");
  // The same reply built through from(), with the id set this time.
  EXPECT_EQ(json::to_string(to_reply_value(ReadThemeFileResult::from({theme(), "paper"}))),
            R"({"definition":)" + definition + R"(,"existingId":"paper"})");
  // The engine's own result is passed straight to the encoder, with no reply type in between. Both
  // lists keep their order.
  EXPECT_EQ(json::to_string(to_reply_value(engine::InstallThemeExtensionResult{{theme()}, {"fjord", "custom-2"}})),
            R"({"added":[)" + definition + R"(],"existingIds":["fjord","custom-2"]})");
}

TEST(ThemeReplies, GallerySearch) {
  // The download count is the largest unsigned 64-bit number and must keep all its digits. The
  // source address is unset and becomes null.
  engine::ThemeExtension found{"harbor", "harbor-theme", "Harbor", "Calm colours", "1.2.0", "MIT",
                               18446744073709551615ull, "https://open-vsx.org/api/i.png", std::nullopt};
  EXPECT_EQ(json::to_string(to_reply_value(SearchThemeGalleryResult{{found}})),
            R"({"extensions":[{"namespace":"harbor","name":"harbor-theme","displayName":"Harbor",)"
            R"("description":"Calm colours","version":"1.2.0","license":"MIT","downloads":18446744073709551615,)"
            R"("iconUrl":"https://open-vsx.org/api/i.png","sourceUrl":null}]})");
  // A search that finds nothing still answers with an empty list, never with null or a missing
  // member.
  EXPECT_EQ(json::to_string(to_reply_value(SearchThemeGalleryResult{})), R"({"extensions":[]})");
}

}  // namespace
}  // namespace vesk::server
