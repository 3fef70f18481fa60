// Tool calls through the real "vesk mcp": run here on the data folder while
// the app is closed, carried to a running app, and the app launched through
// the launcher for a call only the owner can let run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "e2e/ws_requests.h"
#include "ui_server_process.h"

namespace {

namespace fs = std::filesystem;
using vesk::base::json::Value;
using vesk::test::ChildProcess;
using vesk::test::ProcessOptions;
using vesk::test::TempDir;

const std::string not_set_up = "VESK has not been set up on this Mac yet. Open VESK once.";
const std::string closed_open_in_vesk = "VESK is closed. Open it to use open_in_vesk.";

std::vector<std::string> sqlite_rows(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  auto collect = [](void* out, int count, char** values, char**) {
    std::string row;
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

std::string json_text(std::string_view text) {
  std::string out;
  vesk::base::json::write_string(out, text);
  return out;
}

struct Answer {
  std::string text;
  bool is_error = false;
};

// One "vesk mcp", started with the initialize exchange done.
class McpSession {
 public:
  McpSession(std::vector<std::string> args, std::map<std::string, std::string> env) {
    ProcessOptions options;
    options.env = std::move(env);
    std::vector<std::string> argv{VESK_BINARY, "mcp"};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = std::make_unique<ChildProcess>(argv, options);
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
         R"("capabilities":{},"clientInfo":{"name":"e2e-agent","version":"1"}}})");
    EXPECT_TRUE(read_answer("0").has_value());
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

  void send(const std::string& line) { child_->write_input(line + "\n"); }

  // The tool result of the call, or a failed expectation.
  Answer call(const std::string& tool, const std::string& arguments) { return answer(tool, start(tool, arguments)); }

  // Sends a call without waiting for its answer: its request id.
  std::string start(const std::string& tool, const std::string& arguments) {
    const std::string id = std::to_string(++next_id_);
    send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + arguments + "}}");
    return id;
  }
  // The answer of a call `start` sent.
  Answer answer(const std::string& tool, const std::string& id) { return tool_answer(tool, read_answer(id)); }

  // A call with a progress token, given up by the agent once the first
  // progress notice shows it is waiting (for the owner, say). Gives its id:
  // nothing may be written for it after the cancel.
  std::string call_then_cancel(const std::string& tool, const std::string& arguments) {
    const std::string id = std::to_string(++next_id_);
    send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + arguments + R"(,"_meta":{"progressToken":"wait"}}})");
    for (;;) {
      const auto line = child_->read_line(std::chrono::seconds(60));
      if (!line) {
        ADD_FAILURE() << tool << ": no progress notice";
        return id;
      }
      if (line->find("notifications/progress") != std::string::npos) break;
    }
    send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id + "}}");
    return id;
  }

  // Every line read so far, answers to other requests included.
  const std::string& seen() const { return seen_; }

  vesk::test::ProcessResult finish() {
    child_->close_input();
    return child_->wait(std::chrono::seconds(20));
  }

 private:
  std::optional<Value> read_answer(const std::string& id) {
    for (;;) {
      const auto line = child_->read_line(std::chrono::seconds(60));
      if (!line) return std::nullopt;
      seen_ += *line + "\n";
      auto message = vesk::base::json::parse(*line);
      if (!message || !message->is_object()) continue;
      const Value* got = message->as_object().find("id");
      if (got == nullptr || vesk::base::json::to_string(*got) != id) continue;
      if (const Value* result = message->as_object().find("result")) return *result;
      ADD_FAILURE() << *line;
      return std::nullopt;
    }
  }

  static Answer tool_answer(const std::string& tool, const std::optional<Value>& result) {
    if (!result || !result->is_object() || !result->as_object().find("content")) {
      ADD_FAILURE() << tool << ": no tool result";
      return {};
    }
    const Value& content = *result->as_object().find("content");
    return Answer{std::string(content.as_array()[0].as_object().find("text")->as_string()),
                  result->as_object().find("isError")->as_bool()};
  }

  std::unique_ptr<ChildProcess> child_;
  int next_id_ = 0;
  std::string seen_;
};

// A home folder whose data folder the real app set up, with an SQLite
// connection "Shop" open to agents at the level a test gives.
class RelayFolder {
 public:
  explicit RelayFolder(bool default_profile = false)
      : data_(default_profile ? home_.path() / "Library" / "Application Support" / "VESK" : home_.path() / "data") {}

  fs::path home() const { return home_.path(); }
  const fs::path& data() const { return data_; }
  fs::path state() const { return data_ / "vesk.db"; }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home().string()}, {"PATH", "/usr/bin:/bin"}};
  }

  void set_up_like_the_app() {
    ProcessOptions options;
    options.env = env();
    const auto started = vesk::test::run_process(
        {VESK_BINARY, "--token", "relay-e2e-token-0123", "--data-dir", data_.string(), "--exit-on-stdin-eof"}, options);
    ASSERT_EQ(started.exit_code, 0) << started.err;
  }

  void add_shop(const std::string& level) {
    const fs::path file = home() / "shop.db";
    sqlite_rows(file, "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                      "INSERT INTO customers VALUES (1, 'Ada');");
    ProcessOptions options;
    options.env = env();
    const auto added = vesk::test::run_process(
        {VESK_BINARY, "connection", "add", "--data-dir", data_.string(), "sqlite://" + file.string(), "--name", "Shop"},
        options);
    ASSERT_EQ(added.exit_code, 0) << added.err;
    const auto ids = sqlite_rows(state(), "SELECT id FROM connections ORDER BY rowid DESC LIMIT 1");
    ASSERT_EQ(ids.size(), 1U);
    sqlite_rows(state(), "INSERT INTO agent_access (connection_id, level, row_cap, char_cap) VALUES ('" + ids[0] +
                             "', '" + level + "', 200, 40000)");
  }

  std::vector<std::string> sessions() const {
    return sqlite_rows(state(), "SELECT session_id || ' ' || client FROM agent_activity ORDER BY id");
  }

 private:
  TempDir home_;
  fs::path data_;
};

TEST(McpRelay, WithTheAppClosedReadsRunHereAndNothingIsCreated) {
  RelayFolder folder;
  {
    McpSession mcp({"--data-dir", folder.data().string()}, folder.env());
    const Answer answer = mcp.call("list_objects", R"({"connection":"Shop"})");
    EXPECT_EQ(answer.text, not_set_up);
    EXPECT_TRUE(answer.is_error);
    EXPECT_EQ(mcp.finish().exit_code, 0);
  }
  EXPECT_FALSE(fs::exists(folder.data())) << "the data folder is the app's to make";

  folder.set_up_like_the_app();
  folder.add_shop("read_only");
  McpSession mcp({"--data-dir", folder.data().string()}, folder.env());
  const Answer listed = mcp.call("list_objects", R"({"connection":"Shop","database":" main "})");
  EXPECT_FALSE(listed.is_error) << listed.text;
  EXPECT_NE(listed.text.find("table customers"), std::string::npos) << listed.text;
  const Answer described = mcp.call("describe_table", R"({"connection":"Shop","table":"customers"})");
  EXPECT_FALSE(described.is_error) << described.text;
  EXPECT_NE(described.text.find("name"), std::string::npos) << described.text;

  const Answer unreadable = mcp.call("run_query", R"({"connection":"Shop","sql":7})");
  EXPECT_TRUE(unreadable.is_error);
  EXPECT_TRUE(unreadable.text.starts_with("failed to deserialize parameters: ")) << unreadable.text;
  EXPECT_NE(unreadable.text.find("7"), std::string::npos) << unreadable.text;
  EXPECT_EQ(mcp.finish().exit_code, 0);

  const auto sessions = folder.sessions();
  ASSERT_EQ(sessions.size(), 2U) << "an unreadable call reaches nothing";
  EXPECT_EQ(sessions[0], sessions[1]) << "one engine, one session for calls in a row";
  EXPECT_TRUE(sessions[0].ends_with(" e2e-agent")) << sessions[0];
}

// With the app closed a connection open to agents for writes is read only:
// its writes are refused with their own words, its reads still run, and a
// connection that was read only anyway keeps its usual refusal.
TEST(McpRelay, WithTheAppClosedAWriteLevelOnlyReads) {
  struct Case {
    std::string level;
    std::string refusal;
  };
  const Case cases[] = {
      {"read_write", "VESK is closed, so agents can only read. Open VESK to run writes."},
      {"read_only",
       "This connection is read only for agents. Ask the owner to raise its level in VESK, or hand the change over "
       "with open_in_vesk or stage_edits."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    RelayFolder folder;
    folder.set_up_like_the_app();
    folder.add_shop(c.level);
    McpSession mcp({"--data-dir", folder.data().string()}, folder.env());
    const Answer write = mcp.call(
        "run_write", R"({"connection":"Shop","sql":"UPDATE customers SET name = 'Bo' WHERE id = 1","reason":"r"})");
    EXPECT_TRUE(write.is_error);
    EXPECT_EQ(write.text, c.refusal);
    const Answer read = mcp.call("run_query", R"({"connection":"Shop","sql":"SELECT name FROM customers","reason":"r"})");
    EXPECT_FALSE(read.is_error) << read.text;
    EXPECT_NE(read.text.find("Ada"), std::string::npos) << read.text;
    EXPECT_EQ(mcp.finish().exit_code, 0);
    EXPECT_EQ(sqlite_rows(folder.home() / "shop.db", "SELECT id || ' ' || name FROM customers"),
              std::vector<std::string>{"1 Ada"});
    EXPECT_EQ(sqlite_rows(folder.state(), "SELECT tool || ' ' || outcome FROM agent_activity ORDER BY id"),
              (std::vector<std::string>{"run_write denied", "run_query ran"}));
  }
}

TEST(McpRelay, AStateDatabaseOfANewerVersionIsReported) {
  RelayFolder folder;
  folder.set_up_like_the_app();
  sqlite_rows(folder.state(), "PRAGMA user_version = 9999");
  McpSession mcp({"--data-dir", folder.data().string()}, folder.env());
  const Answer answer = mcp.call("list_connections", "{}");
  EXPECT_TRUE(answer.is_error);
  EXPECT_TRUE(answer.text.starts_with("VESK is closed, and its data could not be opened here: ")) << answer.text;
  EXPECT_GT(answer.text.size(), std::string("VESK is closed, and its data could not be opened here: ").size());
}

// An app started between two calls takes the next one; this process gives
// its engine up, under a new session, and leaves the app's documents alone.
TEST(McpRelay, AnAppStartedBetweenCallsTakesTheCalls) {
  RelayFolder folder;
  folder.set_up_like_the_app();
  folder.add_shop("read_only");
  McpSession mcp({"--data-dir", folder.data().string()}, folder.env());
  const Answer local = mcp.call("open_in_vesk", R"({"connection":"Shop","sql":"SELECT 1"})");
  EXPECT_EQ(local.text, closed_open_in_vesk);

  ProcessOptions options;
  options.env = folder.env();
  vesk::test::UiServerProcess app(folder.data(), vesk::test::server_command(folder.data()), options);
  const Answer relayed = mcp.call("describe_table", R"({"connection":"Shop","table":"customers"})");
  EXPECT_FALSE(relayed.is_error) << relayed.text;
  const Answer in_app = mcp.call("open_in_vesk", R"({"connection":"Shop","sql":"SELECT 1"})");
  EXPECT_NE(in_app.text, closed_open_in_vesk) << "the app answers it now";

  const auto documents = [&] {
    return sqlite_rows(folder.state(), "SELECT key || '=' || value FROM ui_state WHERE key IN ('ui.tabs', "
                                       "'ui.drafts') ORDER BY key");
  };
  // The app writes its documents on its own time; once it has ended they
  // are all it wrote, and this process must leave them so.
  app.stop();
  const auto before = documents();
  ASSERT_EQ(before.size(), 1U);
  EXPECT_NE(before[0].find(R"("sql":"SELECT 1")"), std::string::npos) << before[0];
  const auto ended = mcp.finish();
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_EQ(documents(), before) << ended.err;

  const auto sessions = folder.sessions();
  ASSERT_EQ(sessions.size(), 3U);
  EXPECT_NE(sessions[0], sessions[1]) << "a new link is a new agent session";
  EXPECT_EQ(sessions[1], sessions[2]);
}

// A launcher that records its words and fails with status 3.
fs::path failing_launcher(const fs::path& folder) {
  const fs::path script = folder / "launcher";
  vesk::test::write_file(script, "#!/bin/sh\necho \"$@\" >> \"" + (folder / "launched").string() + "\"\nexit 3\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST(McpRelay, OnlyACallThatNeedsTheOwnerLaunchesAndOnlyTheDefaultProfile) {
  RelayFolder folder(true);
  folder.set_up_like_the_app();
  folder.add_shop("approve_everything");
  const fs::path launcher = failing_launcher(folder.home());
  const fs::path record = folder.home() / "launched";
  const std::string frame_start = "This request needs approval, but VESK could not be opened: ";

  auto env = folder.env();
  env["VESK_E2E"] = "1";
  env["VESK_LAUNCHER"] = launcher.string();
  {
    McpSession mcp({}, env);
    const Answer write = mcp.call("run_write", R"({"connection":"Shop","sql":"DELETE FROM customers","reason":"r"})");
    EXPECT_EQ(write.text, frame_start + "the macOS launcher exited with exit status: 3. Open VESK and try again.");
    EXPECT_EQ(vesk::test::read_file(record), "-b com.vesk.app\n");

    // Never launched: a write given to run_query, a parameter, another tool.
    for (const auto& [tool, sql] : std::vector<std::pair<std::string, std::string>>{
             {"run_query", "DELETE FROM customers"},
             {"run_write", "DELETE FROM customers WHERE id = :id"},
             {"run_query", "SELECT * FROM customers WHERE id = :id"}}) {
      const Answer answer = mcp.call(tool, R"({"connection":"Shop","reason":"r","sql":)" + json_text(sql) + "}");
      EXPECT_FALSE(answer.text.starts_with(frame_start)) << tool << " " << sql;
    }
    EXPECT_EQ(mcp.call("list_connections", "{}").text.starts_with(frame_start), false);
    EXPECT_EQ(vesk::test::read_file(record), "-b com.vesk.app\n");
  }

  // Another data folder never launches the app of the default one.
  const fs::path other = folder.home() / "other";
  fs::create_directories(other);
  fs::copy_file(folder.state(), other / "vesk.db");
  McpSession mcp({"--data-dir", other.string()}, env);
  const Answer answer = mcp.call("run_write", R"({"connection":"Shop","sql":"DELETE FROM customers","reason":"r"})");
  EXPECT_EQ(answer.text, frame_start +
                             "automatic launch is only available for the default profile; start VESK with this "
                             "request's profile manually. Open VESK and try again.");
  EXPECT_EQ(vesk::test::read_file(record), "-b com.vesk.app\n");
}

// The launcher starts the real app on the default data folder; the call
// waits for it and goes there, and later calls find it running.
TEST(McpRelay, ALaunchedAppTakesTheCallThatNeedsTheOwner) {
  RelayFolder folder(true);
  folder.set_up_like_the_app();
  folder.add_shop("approve_everything");
  const fs::path record = folder.home() / "launched";
  const fs::path launcher = folder.home() / "launcher";
  vesk::test::write_file(launcher, "#!/bin/sh\necho \"$@\" >> \"" + record.string() +
                                       "\"\n/usr/bin/setsid \"$VESK_TEST_APP\" --token launched-app-token-0123 "
                                       "</dev/null >/dev/null 2>&1 &\n");
  ::chmod(launcher.c_str(), 0755);
  auto env = folder.env();
  env["VESK_E2E"] = "1";
  env["VESK_LAUNCHER"] = launcher.string();
  env["VESK_TEST_APP"] = VESK_BINARY;
  McpSession mcp({}, env);

  // The launched app holds the write for the owner, who does not answer:
  // the agent gives up once the call is waiting there.
  // The progress notice came while the launched app held the call, so the
  // launch worked; the cancelled call is never answered.
  const std::string write =
      mcp.call_then_cancel("run_write", R"({"connection":"Shop","sql":"DELETE FROM customers","reason":"r"})");
  EXPECT_EQ(vesk::test::read_file(record), "-b com.vesk.app\n");
  const Answer later = mcp.call("open_in_vesk", R"({"connection":"Shop","sql":"SELECT 1"})");
  EXPECT_NE(later.text, closed_open_in_vesk) << "the launched app answers it";
  const auto ended = mcp.finish();
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(ended.out.find(R"("id":)" + write + ","), std::string::npos) << ended.out;
  EXPECT_EQ(mcp.seen().find(R"("id":)" + write + ","), std::string::npos);

  const std::string discovery = vesk::test::read_file(folder.data() / "mcp.json");
  const auto at = discovery.find("\"pid\": ");
  ASSERT_NE(at, std::string::npos) << discovery;
  ::kill(static_cast<pid_t>(std::stol(discovery.substr(at + 7))), SIGTERM);
}

// The owner answers a write an agent sends through "vesk mcp": the app puts
// the connection at read-approve-writes, lists the waiting call, and the
// agent sees the write allowed, then a second one denied.
TEST(McpRelay, TheOwnerAllowsOneWriteAndDeniesAnother) {
  RelayFolder folder;
  folder.set_up_like_the_app();
  folder.add_shop("read_only");
  const auto ids = sqlite_rows(folder.state(), "SELECT id FROM connections");
  ASSERT_EQ(ids.size(), 1U);
  ProcessOptions options;
  options.env = folder.env();
  vesk::test::UiServerProcess app(folder.data(), vesk::test::server_command(folder.data()), options);
  vesk::test::WsRequests owner(app.port());
  ASSERT_EQ(owner.outcome("setAgentAccess", R"({"connectionId":)" + json_text(ids[0]) + R"(,"level":"readApproveWrites"})"),
            "ok");
  EXPECT_EQ(sqlite_rows(folder.state(), "SELECT level FROM agent_access"), std::vector<std::string>{"read_approve_writes"});

  // The id of the one call waiting for the owner, once it is listed.
  const auto waiting = [&owner] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const Value listed = owner.ask("pendingApprovals").result.value_or(Value());
      const Value& items = vesk::test::member(listed, "items");
      if (items.is_array() && items.as_array().size() == 1) {
        EXPECT_EQ(vesk::test::text_of(vesk::test::member(items.as_array()[0], "tool")), "run_write");
        return vesk::base::json::to_string(vesk::test::member(items.as_array()[0], "id"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no call waits for the owner";
    return std::string();
  };
  const auto write = [](const std::string& sql) {
    return R"({"connection":"Shop","sql":)" + json_text(sql) + R"(,"reason":"tidy up"})";
  };

  McpSession mcp({"--data-dir", folder.data().string()}, folder.env());
  const std::string renamed = mcp.start("run_write", write("UPDATE customers SET name = 'Bo' WHERE id = 1"));
  const std::string first = waiting();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(owner.outcome("answerApproval", R"({"id":)" + first + R"(,"answer":"allow"})"), "ok");
  const Answer allowed = mcp.answer("run_write", renamed);
  EXPECT_FALSE(allowed.is_error) << allowed.text;

  const std::string emptied = mcp.start("run_write", write("DELETE FROM customers"));
  const std::string second = waiting();
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(owner.outcome("answerApproval", R"({"id":)" + second + R"(,"answer":"deny"})"), "ok");
  const Answer denied = mcp.answer("run_write", emptied);
  EXPECT_TRUE(denied.is_error);
  EXPECT_EQ(denied.text, "The owner denied this.");
  EXPECT_EQ(sqlite_rows(folder.home() / "shop.db", "SELECT id || ' ' || name FROM customers"),
            std::vector<std::string>{"1 Bo"});
  EXPECT_EQ(mcp.finish().exit_code, 0);
}

}  // namespace
