// The key-binding methods over "/ws": the defaults without a keymap file, a
// change written to "keymap.json", and refusals that leave the file alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/files.h"

namespace {

using vesk::test::member;
using vesk::test::text_of;
using vesk::test::UiServerProcess;
using vesk::test::WsRequests;

const vesk::base::json::Value* row_of(const vesk::base::json::Value& result, std::string_view command) {
  for (const auto& row : member(result, "rows").as_array()) {
    if (member(row, "command").is_string() && member(row, "command").as_string() == command) return &row;
  }
  return nullptr;
}

TEST(KeymapMethodsOverSocket, DefaultsThenAChangeThenResets) {
  UiServerProcess server;
  WsRequests ws(server.port());
  const std::filesystem::path file = server.data() / "keymap.json";

  auto listed = ws.ask("keyBindings");
  ASSERT_TRUE(listed.result) << listed.error;
  ASSERT_TRUE(member(*listed.result, "groups").is_array());
  ASSERT_FALSE(member(*listed.result, "rows").as_array().empty());
  for (const auto& row : member(*listed.result, "rows").as_array()) {
    EXPECT_EQ(text_of(member(row, "bindings")), text_of(member(row, "defaultBindings"))) << text_of(row);
    EXPECT_FALSE(member(row, "customized").as_bool()) << text_of(row);
  }
  ASSERT_NE(row_of(*listed.result, "QuickOpen"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(file));

  // Refusals, each before the file is touched: the command's length first
  // even when the chord is too long too, then the lookup, then the keymap's
  // own rules ("refused" for its kind Other).
  const std::string long_command(201, 'c');
  const std::string long_chord(201, 'k');
  const struct {
    std::string method;
    std::string params;
    std::string expected;
  } refusals[] = {
      {"setKeyBinding", R"({"command":")" + long_command + R"(","chord":")" + long_chord + R"("})",
       "refused: The command can be at most 200 characters"},
      {"setKeyBinding", R"({"command":"QuickOpen","chord":")" + long_chord + R"("})",
       "refused: The shortcut can be at most 200 characters"},
      {"setKeyBinding", R"({"command":"NoSuchCommand","chord":"cmd-j"})", "notFound: There is no command with that id"},
      {"resetKeyBinding", R"({"command":")" + long_command + R"("})", "refused: The command can be at most 200 characters"},
      {"resetKeyBinding", R"({"command":"NoSuchCommand"})", "notFound: There is no command with that id"},
      {"setKeyBinding", R"({"command":"QuickOpen","chord":"cmd-c"})", "refused: ⌘C is reserved for Copy."},
      {"setKeyBinding", R"({"command":"QuickOpen","chord":"f"})",
       "refused: Use ⌘, ⌥ or ⌃ with a key, so typing never triggers it."},
  };
  for (const auto& row : refusals) EXPECT_EQ(ws.outcome(row.method, row.params), row.expected) << row.params;
  EXPECT_FALSE(std::filesystem::exists(file));

  auto changed = ws.ask("setKeyBinding", R"({"command":"QuickOpen","chord":"cmd-j"})");
  ASSERT_TRUE(changed.result) << changed.error;
  const auto* quick_open = row_of(*changed.result, "QuickOpen");
  ASSERT_NE(quick_open, nullptr);
  EXPECT_EQ(text_of(member(*quick_open, "bindings")), R"(["cmd-j"])");
  EXPECT_TRUE(member(*quick_open, "customized").as_bool());
  // The same record as keyBindings, so the front end replaces its table.
  auto relisted = ws.ask("keyBindings");
  ASSERT_TRUE(relisted.result) << relisted.error;
  EXPECT_EQ(*relisted.result, *changed.result);
  const std::string bytes = vesk::test::read_file(file);
  EXPECT_NE(bytes.find("\"QuickOpen\""), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\"cmd-j\""), std::string::npos) << bytes;

  // A refused change leaves the file as it was.
  EXPECT_EQ(ws.outcome("setKeyBinding", R"({"command":"QuickOpen","chord":"cmd-f"})"),
            "refused: ⌘F is already used by Find.");
  EXPECT_EQ(vesk::test::read_file(file), bytes);

  auto reset = ws.ask("resetKeyBinding", R"({"command":"QuickOpen"})");
  ASSERT_TRUE(reset.result) << reset.error;
  EXPECT_FALSE(member(*row_of(*reset.result, "QuickOpen"), "customized").as_bool());
  auto all = ws.ask("resetKeyBindings");
  ASSERT_TRUE(all.result) << all.error;
  EXPECT_EQ(vesk::test::read_file(file), "{}");
}

}  // namespace
