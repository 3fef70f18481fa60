// The state database after the process is killed in the middle of its
// writes: settings patches and query tabs opened as fast as the socket takes
// them, a SIGKILL while they go on, and the file still passes SQLite's
// integrity check; a server started again on it answers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/socket_session.h"

namespace {

using vesk::test::member;
using vesk::test::outcome_of;

std::string integrity_of(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "(cannot open)";
  }
  std::string out;
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* text, int, char** values, char**) {
        *static_cast<std::string*>(text) += values[0] ? values[0] : "NULL";
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

class StoreKill : public vesk::test::SocketServerTest {};

TEST_F(StoreKill, TheStateDatabaseIsWholeAfterAKillDuringWrites) {
  const std::filesystem::path data = server_->data();
  const std::filesystem::path file = server_->home() / "notes.sqlite";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE notes(id INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ASSERT_NE(connect_sqlite_file("Notes", file), "(absent)");
  const std::string connection = saved_ids_.back();

  std::vector<std::uint64_t> sent;
  for (int i = 0; i < 400; ++i) {
    if (i % 2 == 0) {
      sent.push_back(socket_->send("patchSettings", i % 4 == 0 ? R"({"editor":{"suggest":false}})"
                                                               : R"({"editor":{"suggest":true}})"));
    } else {
      sent.push_back(socket_->send(
          "openTab", R"({"connection":)" + connection + R"(,"kind":"query","sql":"select )" + std::to_string(i) + R"("})"));
    }
  }
  // Writes are under way once the first replies are back.
  EXPECT_EQ(outcome_of(socket_->reply_to(sent[20])), "ok");
  socket_.reset();
  server_->stop(SIGKILL);

  EXPECT_EQ(integrity_of(data / "vesk.db"), "ok");
  vesk::test::UiServerProcess again(data, vesk::test::server_command(data),
                                    vesk::test::server_environment(server_->home()));
  vesk::test::SocketSession socket(again.port());
  EXPECT_EQ(outcome_of(socket.ask("getSettings")), "ok");
  again.stop();
  server_.reset();
}

}  // namespace
