// The theme methods over "/ws", without network: a preview whose problem is
// part of the reply, a theme written to a file and read back, and the
// refusals of every method's checks in their order.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using vesk::test::member;
using vesk::test::text_of;
using vesk::test::UiServerProcess;
using vesk::test::WsRequests;

// The values are joined into the JSON without escaping, so they must not contain quotes or
// backslashes. All five are strings with the same type, so swapping two compiles and shows only in
// the resulting colours.
std::string side(std::string_view surface, std::string_view side, std::string_view ink, std::string_view line,
                 std::string_view accent) {
  return R"({"surface":")" + std::string(surface) + R"(","side":")" + std::string(side) + R"(","ink":")" +
         std::string(ink) + R"(","line":")" + std::string(line) + R"(","accent":")" + std::string(accent) +
         R"(","code":null})";
}

// Both sides are always the same valid colours, so the id and the name are the only things in a
// definition that a check can object to.
std::string definition(std::string_view id, std::string_view name) {
  return R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) + R"(","light":)" +
         side("#F7F9FB", "#F1F4F7", "#16243A", "#D9E0E8", "#1D4ED8") + R"(,"dark":)" +
         side("#121821", "#0D121A", "#DCE3EE", "#263142", "#6E9BFF") + "}";
}

// The server process is shared by all tests of the suite, while each test opens its own
// connection. The suite's set-up runs before the first fixture is built, so server_ is already set
// when ws_ asks for its port. Anything a test saves on the server would be seen by the later ones.
class ThemeMethodsOverSocket : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new UiServerProcess(); }
  static void TearDownTestSuite() {
    server_->stop();
    delete server_;
    server_ = nullptr;
  }
  static UiServerProcess* server_;
  WsRequests ws_{server_->port()};
};

UiServerProcess* ThemeMethodsOverSocket::server_ = nullptr;

TEST_F(ThemeMethodsOverSocket, APreviewAnswersTheThemesProblemInsideItsReply) {
  // An empty name breaks the rule of 1 to 60 characters, yet the request succeeds: the variables
  // are still delivered and the problem sits in the result's own error member, not in the
  // request's.
  auto preview = ws_.ask("previewTheme", R"({"definition":)" + definition("custom-1", "") + R"(,"systemDark":true})");
  ASSERT_TRUE(preview.result) << preview.error;
  EXPECT_TRUE(member(*preview.result, "vars").is_object()) << preview.text;
  EXPECT_FALSE(member(*preview.result, "vars").as_object().empty());
  EXPECT_EQ(text_of(member(*preview.result, "error")), "Use a theme name of 1 to 60 characters");

  // systemDark is left out here, and the preview must work without it.
  auto clean = ws_.ask("previewTheme", R"({"definition":)" + definition("custom-1", "Harbour") + "}");
  ASSERT_TRUE(clean.result) << clean.error;
  EXPECT_TRUE(member(*clean.result, "error").is_null()) << clean.text;
}

TEST_F(ThemeMethodsOverSocket, AThemeWrittenToAFileReadsBackWithNoPartFileLeft) {
  vesk::test::TempDir folder;
  const std::string path = (folder.path() / "harbour.json").string();
  const std::string write = R"({"path":")" + path + R"(","definition":)" + definition("custom-1", "Harbour") + "}";
  EXPECT_EQ(ws_.outcome("writeThemeFile", write), "ok");
  // The same request a second time meets the file written by the first and must not overwrite it.
  // Only the first eight characters are compared, which are exactly "refused:", so the rest of the
  // message may vary.
  EXPECT_EQ(ws_.ask("writeThemeFile", write).error.substr(0, 8), "refused:");

  auto read = ws_.ask("readThemeFile", R"({"path":")" + path + R"("})");
  ASSERT_TRUE(read.result) << read.error;
  EXPECT_EQ(text_of(member(member(*read.result, "definition"), "name")), "Harbour");
  EXPECT_EQ(text_of(member(member(member(*read.result, "definition"), "light"), "accent")), "#1D4ED8");
  EXPECT_TRUE(member(*read.result, "existingId").is_null()) << read.text;
  // Every entry in the folder must bear the final name, so a leftover temporary file would fail
  // here whatever it is called.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().filename(), "harbour.json");
  }
}

TEST_F(ThemeMethodsOverSocket, EachMethodsChecksRefuseInTheirOrder) {
  // Both values are one past their limit: 201 characters against 200, and a slash plus 4096
  // letters makes 4097 against 4096. The path is absolute, so only its length can be at fault.
  const std::string long_text(201, 'x');
  const std::string long_path = "/" + std::string(4096, 'p');
  // Rows with two faults fix the order of the checks. With id and name both too long, the id is
  // reported; with an overlong path and an overlong id, the path is; with publisher and extension
  // both too long, the publisher is. A name of 201 characters refuses the preview outright, unlike
  // the empty name that is answered inside the reply.
  const struct {
    std::string method;
    std::string params;
    std::string expected;
  } rows[] = {
      {"previewTheme", R"({"definition":)" + definition(long_text, long_text) + "}",
       "refused: A theme id can be at most 200 characters"},
      {"previewTheme", R"({"definition":)" + definition("custom-1", long_text) + "}",
       "refused: The theme name can be at most 200 characters"},
      {"readThemeFile", R"({"path":")" + long_path + R"("})", "refused: The path can be at most 4096 characters"},
      {"readThemeFile", R"({"path":"theme.json"})", "refused: The path to import from must be absolute"},
      {"writeThemeFile", R"({"path":")" + long_path + R"(","definition":)" + definition(long_text, "Harbour") + "}",
       "refused: The path can be at most 4096 characters"},
      {"writeThemeFile", R"({"path":"/tmp/x.json","definition":)" + definition("custom-1", long_text) + "}",
       "refused: The theme name can be at most 200 characters"},
      {"writeThemeFile", R"({"path":"x.json","definition":)" + definition("custom-1", "Harbour") + "}",
       "refused: The path to save to must be absolute"},
      {"searchThemeGallery", R"({"query":")" + long_text + R"("})", "refused: The search can be at most 200 characters"},
      {"installThemeExtension", R"({"namespace":")" + long_text + R"(","name":")" + long_text + R"(","version":"1"})",
       "refused: The publisher can be at most 200 characters"},
      {"installThemeExtension", R"({"namespace":"p","name":")" + long_text + R"(","version":"1"})",
       "refused: The extension can be at most 200 characters"},
      {"installThemeExtension", R"({"namespace":"p","name":"n","version":")" + long_text + R"("})",
       "refused: The version can be at most 200 characters"},
  };
  // A mismatch does not stop the loop, so one run reports every failing row, each with its method.
  for (const auto& row : rows) EXPECT_EQ(ws_.outcome(row.method, row.params), row.expected) << row.method;
}

}  // namespace
