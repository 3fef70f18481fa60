// A key binding changed on one "/ws" socket reaches every other socket as a
// "keymap" push without data, after the file holds the change.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json/parse.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/files.h"
#include "support/ws_client.h"

namespace {

using vesk::test::member;
using vesk::test::text_of;
using vesk::test::UiServerProcess;
using vesk::test::WsRequests;

TEST(KeymapPushOverSocket, AChangeOnOneSocketIsPushedToAnother) {
  UiServerProcess server;
  WsRequests changer(server.port());
  vesk::test::WsClient watcher(server.port(), "/ws?token=" + vesk::test::encoded(vesk::test::web_token));
  // The watcher's session is running once it has answered a request.
  watcher.send_text(R"({"id":1,"method":"keyBindings"})");
  for (;;) {
    const auto text = watcher.read_text();
    ASSERT_TRUE(text) << "the watching socket never answered";
    auto frame = vesk::base::json::parse(*text);
    if (frame && text_of(member(*frame, "id")) == "1") break;
  }

  auto changed = changer.ask("setKeyBinding", R"({"command":"QuickOpen","chord":"cmd-j"})");
  ASSERT_TRUE(changed.result) << changed.error;
  EXPECT_NE(vesk::test::read_file(server.data() / "keymap.json").find("\"cmd-j\""), std::string::npos);

  for (;;) {
    const auto text = watcher.read_text();
    ASSERT_TRUE(text) << "no keymap push on the other socket";
    auto frame = vesk::base::json::parse(*text);
    if (!frame || text_of(member(*frame, "event")) != "keymap") continue;
    // No data: the front end reads the keymap again.
    EXPECT_EQ(*text, R"({"scope":"*","event":"keymap","data":{}})");
    break;
  }
  server.stop();
}

}  // namespace
