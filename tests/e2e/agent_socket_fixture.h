/*
 * Turns tool calls into JSON requests on one WebSocket and pairs replies with requests by id, so a
 * test can send several calls before it reads any reply. The order of use is fixed: add makes a
 * connection and returns its id, allow needs that id, start launches the server and opens the
 * socket, and send, reply and call need that socket. Tests also read the app's state database
 * directly with sqlite_rows to see what was recorded.
 */
#pragma once
// A running app on a data folder made with `vesk connection add`, the
// owner's agent access rows written with sqlite3, and tool calls sent over
// "/agent" in one agent session.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "e2e/cli_folder.h"
#include "support/process.h"
#include "support/test_servers.h"
#include "support/ws_client.h"
#include "ui_server_process.h"

namespace vesk::test {

using vesk::base::json::Value;

struct Reply {
  std::string text;
  bool is_error = false;
};

// Runs statements on an SQLite file; rows come back as "a|b" lines.
inline std::vector<std::string> sqlite_rows(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  auto collect = [](void* out, int count, char** values, char**) {
    std::string row;
    // A NULL column arrives as a null pointer and is written as the word NULL, so the row (1,
    // NULL) becomes "1|NULL".
    for (int i = 0; i < count; ++i) row += std::string(i ? "|" : "") + (values[i] ? values[i] : "NULL");
    static_cast<std::vector<std::string>*>(out)->push_back(std::move(row));
    return 0;
  };
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), collect, &rows, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
  return rows;
}

class AgentTools : public ::testing::Test {
 protected:
  void TearDown() override {
    // The socket is closed before the server stops. Either pointer may be null if the test ended
    // before start.
    agent_.reset();
    if (server_) server_->stop();
  }

  std::filesystem::path state() const { return folder_.data() / "vesk.db"; }

  std::string add(std::vector<std::string> args, const std::string& password = {}) {
    std::vector<std::string> command{"connection", "add"};
    command.insert(command.end(), args.begin(), args.end());
    // The command line names only the variable; the password itself goes in through the
    // environment.
    if (!password.empty()) command.insert(command.end(), {"--password-env", "VESK_E2E_AGENT_PW"});
    const auto added = folder_.run(command, "", {{"VESK_E2E_AGENT_PW", password}});
    EXPECT_EQ(added.exit_code, 0) << added.err;
    // The highest rowid is the connection just added. An empty id comes back if there is none.
    const auto ids = sqlite_rows(state(), "SELECT id FROM connections ORDER BY rowid DESC LIMIT 1");
    return ids.empty() ? std::string() : ids.front();
  }

  void allow(const std::string& id, const std::string& level, std::uint32_t row_cap = 200,
             std::uint32_t char_cap = 40000) {
    // The values are put between the quotes unescaped, so pass only ids from add and plain level
    // words.
    sqlite_rows(state(), "INSERT INTO agent_access (connection_id, level, row_cap, char_cap) VALUES ('" + id + "', '" +
                             level + "', " + std::to_string(row_cap) + ", " + std::to_string(char_cap) + ")");
  }

  void start() {
    server_ = std::make_unique<UiServerProcess>(folder_.data(), vesk::test::server_command(folder_.data()),
                                                folder_.environment());
    agent_ = std::make_unique<WsClient>(server_->port(), "/agent?token=" + server_->discovery_token());
  }

  // Sends the call and gives its request id; its reply is read with `reply`.
  std::string send(const std::string& tool, const std::string& session = "e2e-session") {
    // Ids count up across all sessions on the socket, so no two requests share one.
    const std::string id = std::to_string(++next_id_);
    agent_->send_text(R"({"id":)" + id + R"(,"method":"agentCall","params":{"session":{"id":)" + quoted(session) +
                      R"(,"client":"E2E"},"tool":)" + tool + "}}");
    return id;
  }

  // The reply to the request `id`; replies to other requests read first
  // are kept for their own turn.
  Reply reply(const std::string& id) {
    for (;;) {
      if (auto found = early_.find(id); found != early_.end()) {
        Reply kept = std::move(found->second);
        // A reply is handed out once; asking again for the same id would wait on the socket.
        early_.erase(found);
        return kept;
      }
      const auto text = agent_->read_text();
      if (!text) {
        ADD_FAILURE() << "request " << id << ": no reply";
        return {};
      }
      auto frame = vesk::base::json::parse(*text);
      if (!frame || !frame->is_object()) continue;
      const Value* got = frame->as_object().find("id");
      const Value* result = frame->as_object().find("result");
      if (!got) continue;
      if (!result || !result->is_object()) {
        ADD_FAILURE() << *text;
        // An error frame is kept under its id as well, so the caller waiting for it gets an answer
        // and does not read on.
        early_[vesk::base::json::to_string(*got)] = Reply{*text, true};
        continue;
      }
      Reply answer;
      answer.text = std::string(result->as_object().find("text")->as_string());
      answer.is_error = result->as_object().find("isError")->as_bool();
      // The wanted reply takes this path too and is picked up on the next turn. If 3 arrives while
      // 1 is awaited, 3 stays here until asked for.
      early_[vesk::base::json::to_string(*got)] = std::move(answer);
    }
  }

  Reply call(const std::string& tool, const std::string& session = "e2e-session") {
    return reply(send(tool, session));
  }

  static std::string quoted(std::string_view text) {
    std::string out;
    vesk::base::json::write_string(out, text);
    return out;
  }

  CliFolder folder_;
  std::unique_ptr<UiServerProcess> server_;
  std::unique_ptr<WsClient> agent_;
  std::uint64_t next_id_ = 0;
  std::map<std::string, Reply> early_;
};

}  // namespace vesk::test
