// What a connection save killed half-way leaves in the data folder, settled
// by the next start before anything reads a secret: a save whose rows
// committed is finished (its staged password becomes the live one), the
// staged password of a save that never committed goes, and so do the
// markers.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/files.h"

namespace {

using vesk::test::member;
using vesk::test::text_of;

std::string save_postgres(vesk::test::WsRequests& ws, const std::string& name, const std::string& password) {
  const vesk::test::WsReply saved = ws.ask(
      "saveConnection", R"({"connection":{"name":")" + name +
                            R"(","env":"dev","spec":{"engine":"postgres","host":"db.example","port":5432,"user":"app",)"
                            R"("database":"shop","ssl":"prefer","readOnly":false,"tls":{}}},)"
                            R"("password":{"kind":"set","value":")" + password + R"("}})");
  EXPECT_TRUE(saved.result) << saved.error;
  return saved.result ? text_of(member(member(*saved.result, "connection"), "id")) : std::string();
}

// The current service's items of "secrets.json".
std::map<std::string, std::string> secret_items(const std::filesystem::path& data) {
  std::map<std::string, std::string> items;
  const auto document = vesk::base::json::parse(vesk::test::read_file(data / "secrets.json"));
  EXPECT_TRUE(document && document->is_object());
  if (!document || !document->is_object()) return items;
  for (const auto& item : member(*document, "com.vesk.app").as_object()) {
    items[std::string(item.key())] = text_of(item.value);
  }
  return items;
}

TEST(ConnectionSaveCut, TheNextStartFinishesACommittedSaveAndDropsAnUncommittedOne) {
  vesk::test::UiServerProcess first;
  std::string committed, uncommitted;
  {
    vesk::test::WsRequests ws(first.port());
    committed = save_postgres(ws, "Committed", "before-1");
    uncommitted = save_postgres(ws, "Uncommitted", "before-2");
  }
  first.stop();
  ASSERT_EQ(secret_items(first.data()), (std::map<std::string, std::string>{{committed + ":password", "before-1"},
                                                                            {uncommitted + ":password", "before-2"}}));

  // A save of each was killed after it staged its new password; only the
  // first one's rows and marker committed.
  const auto secrets = first.data() / "secrets.json";
  std::string text = vesk::test::read_file(secrets);
  const std::string service = R"("com.vesk.app":{)";
  ASSERT_NE(text.find(service), std::string::npos) << "secrets.json has another shape";
  text.insert(text.find(service) + service.size(), R"(")" + committed + R"(:password.staged.t1":"after-1",")" +
                                                       uncommitted + R"(:password.staged.t2":"after-2",)");
  vesk::test::write_file(secrets, text);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((first.data() / "vesk.db").c_str(), &db), SQLITE_OK);
  const std::string marker = "INSERT INTO ui_state (key, value) VALUES ('secrets.staged." + committed +
                             R"(', '{"token":"t1","set":["password"],"clear":[]}'))";
  EXPECT_EQ(sqlite3_exec(db, marker.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  vesk::test::UiServerProcess again(first.data(), vesk::test::server_command(first.data()),
                                    vesk::test::server_environment(first.home()));
  again.stop();
  EXPECT_EQ(secret_items(first.data()), (std::map<std::string, std::string>{{committed + ":password", "after-1"},
                                                                            {uncommitted + ":password", "before-2"}}));
  ASSERT_EQ(sqlite3_open((first.data() / "vesk.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* left = nullptr;
  const char* markers = "SELECT count(*) FROM ui_state WHERE key LIKE 'secrets.staged.%'";
  ASSERT_EQ(sqlite3_prepare_v2(db, markers, -1, &left, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(left), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(left, 0), 0);
  sqlite3_finalize(left);
  sqlite3_close(db);
}

}  // namespace
