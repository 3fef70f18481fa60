/*
 * Plays both sides of an approval: an agent that calls tools through a child process's input and
 * output, and an owner who answers over a WebSocket. A test calls `start_relay`, then `asked`,
 * which sends a write, takes the pending request on the owner's side, checks and answers it, and
 * then reads the agent's result. Each side numbers its own requests and reads until the matching
 * reply, dropping what it skips, except that approval pushes are counted. Effects are read back
 * through psql and mysql processes, not through the app.
 */
#pragma once
// A running app with the owner's socket open and real "vesk mcp" processes
// relayed to it: the owner answers approval requests as they are pushed,
// and each agent call is read back as the MCP client sees it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/agent_socket_fixture.h"
#include "e2e/ws_requests.h"

namespace vesk::test::mcp {

namespace fs = std::filesystem;
using vesk::base::json::Value;
using vesk::test::member;
using vesk::test::text_of;

struct Answer {
  std::string text;
  bool is_error = false;
};

// One "vesk mcp" on the fixture's data folder, the initialize exchange done.
class Mcp {
 public:
  // The handshake uses id 0 and `start` increments before use, so tool calls begin at 1 and cannot
  // match it. `client` is pasted into the JSON unescaped, so it must hold no quotes or
  // backslashes.
  Mcp(const fs::path& data, vesk::test::ProcessOptions options, const std::string& client) {
    child_ = std::make_unique<vesk::test::ChildProcess>(
        std::vector<std::string>{VESK_BINARY, "mcp", "--data-dir", data.string()}, std::move(options));
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
         R"("capabilities":{},"clientInfo":{"name":")" + client + R"(","version":"1"}}})");
    EXPECT_TRUE(read_result("0").has_value());
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  ~Mcp() {
    child_->close_input();
    (void)child_->wait(std::chrono::seconds(20));
  }

  // Returns without reading, so the test can act as the owner while the call is pending.
  // `arguments` must already be a JSON object.
  std::string start(const std::string& tool, const std::string& arguments) {
    const std::string id = std::to_string(++next_id_);
    send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + arguments + "}}");
    return id;
  }

  Answer answer(const std::string& id) {
    const std::optional<Value> result = read_result(id);
    if (!result || !member(*result, "content").is_array()) {
      ADD_FAILURE() << "call " << id << ": no tool result";
      return {};
    }
    return Answer{text_of(member(member(*result, "content").as_array()[0], "text")),
                  member(*result, "isError").as_bool()};
  }

  Answer call(const std::string& tool, const std::string& arguments) { return answer(start(tool, arguments)); }

 private:
  void send(const std::string& line) { child_->write_input(line + "\n"); }

  // Lines for other ids are dropped, not kept. With calls 1 and 2 open, asking for 2 first
  // discards an answer to 1 that arrives earlier, so collect answers in the order they come.
  std::optional<Value> read_result(const std::string& id) {
    for (;;) {
      const auto line = child_->read_line(std::chrono::seconds(120));
      if (!line) return std::nullopt;
      auto message = vesk::base::json::parse(*line);
      if (!message || !message->is_object()) continue;
      if (vesk::base::json::to_string(member(*message, "id")) != id) continue;
      if (const Value* result = message->as_object().find("result")) return *result;
      // A reply with the right id but no result is a protocol error, unlike a refused tool call,
      // which is a result with `isError` set.
      ADD_FAILURE() << *line;
      return std::nullopt;
    }
  }

  std::unique_ptr<vesk::test::ChildProcess> child_;
  int next_id_ = 0;
};

// The owner's socket, waiting on the approval pushes rather than polling.
class Owner {
 public:
  explicit Owner(std::uint16_t port) : client_(port, "/ws?token=" + vesk::test::encoded(vesk::test::web_token)) {}

  struct Reply {
    Value result;
    std::string error;
  };

  // The id goes out as a JSON string here, while Mcp sends a number, so the reply is matched on
  // its text. Pushes that arrive before the reply are still counted by `next_frame`.
  Reply ask(const std::string& method, const std::string& params = "{}") {
    const std::string id = std::to_string(++next_id_);
    client_.send_text(R"({"id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}");
    for (;;) {
      auto frame = next_frame();
      if (!frame) return Reply{Value(), "(no reply)"};
      if (text_of(member(*frame, "id")) != id) continue;
      if (const Value& error = member(*frame, "error"); error.is_object()) {
        return Reply{Value(), text_of(member(error, "kind")) + ": " + text_of(member(error, "message"))};
      }
      return Reply{member(*frame, "result"), ""};
    }
  }

  // The one request waiting for the owner, once it is listed.
  Value waiting() {
    // Lists before waiting, because the push may already have been read. A leftover count only
    // costs another listing: if the first request was listed while its push stayed counted, the
    // next call finds an empty list, uses up that 1, lists again, then blocks for a new push.
    for (;;) {
      const Reply listed = ask("pendingApprovals");
      const Value& items = member(listed.result, "items");
      if (items.is_array() && !items.as_array().empty()) return items.as_array()[0];
      if (!wait_for_request()) {
        ADD_FAILURE() << "no request waits for the owner";
        return Value();
      }
    }
  }

  std::string answer(const Value& request, const std::string& word) {
    // Writing the id back with `to_string` keeps the JSON type the app gave it.
    const Reply reply = ask("answerApproval", R"({"id":)" + vesk::base::json::to_string(member(request, "id")) +
                                                  R"(,"answer":")" + word + R"("})");
    return reply.error.empty() ? "ok" : reply.error;
  }

  // "counted N" or "unavailable WORDS".
  std::string estimate(const Value& request) {
    const Reply reply =
        ask("approvalEstimate", R"({"id":)" + vesk::base::json::to_string(member(request, "id")) + "}");
    if (!reply.error.empty()) return reply.error;
    const Value& shown = reply.result;
    if (text_of(member(shown, "state")) == "counted") {
      return "counted " + vesk::base::json::to_string(member(shown, "rows"));
    }
    return text_of(member(shown, "state")) + " " + text_of(member(shown, "words"));
  }

 private:
  bool wait_for_request() {
    for (;;) {
      // Checks the count before reading, since `ask` may have consumed the push and no further
      // frame need come.
      if (requested_ > 0) {
        --requested_;
        return true;
      }
      if (!next_frame()) return false;
    }
  }

  std::optional<Value> next_frame() {
    const auto text = client_.read_text();
    if (!text) return std::nullopt;
    auto frame = vesk::base::json::parse(*text);
    // A frame that does not parse becomes a null value, so that an empty optional keeps one
    // meaning: no text could be read.
    if (!frame) return Value();
    if (text_of(member(*frame, "event")) == "agent.approvalRequested") ++requested_;
    return std::move(*frame);
  }

  vesk::test::WsClient client_;
  std::uint64_t next_id_ = 0;
  std::size_t requested_ = 0;
};

// Matches a whole item, not a part of one; anything but an array holds nothing.
inline bool holds(const Value& list, const std::string& text) {
  if (!list.is_array()) return false;
  for (const Value& item : list.as_array()) {
    if (item.is_string() && item.as_string() == text) return true;
  }
  return false;
}

using Rows = std::vector<std::string>;

// The app with its owner's socket and one MCP client, with the outside
// clients of the test servers to read outcomes back.
class McpRelayTest : public vesk::test::AgentTools {
 protected:
  // The clients go before the base fixture is torn down, and the databases last. The drops connect
  // through `pg_`, because PostgreSQL cannot drop the database a session is connected to; FORCE
  // ends sessions still open on it.
  void TearDown() override {
    mcp_.reset();
    other_mcp_.reset();
    owner_.reset();
    AgentTools::TearDown();
    for (const std::string& database : dropped_) {
      if (pg_) psql(*pg_, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
    }
  }

  static vesk::test::ProcessOptions pg_env(const vesk::test::ServerSettings& pg) {
    vesk::test::ProcessOptions options;
    options.env = {{"PGPASSWORD", pg.password}, {"PGSSLROOTCERT", pg.ca_file}, {"PATH", "/usr/bin:/bin"}};
    return options;
  }

  Rows psql(const vesk::test::ServerSettings& pg, const std::string& sql) {
    // `-X` ignores a local psqlrc, and `-q -A -t` leave bare rows, so results compare as plain
    // lines. Statements in one `-c` string share a transaction unless they contain their own BEGIN
    // or COMMIT.
    const auto ran = vesk::test::run_process(
        {"/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", pg.host, "-p", std::to_string(pg.port),
         "-U", pg.user, "-d", pg.database, "-c", sql},
        pg_env(pg));
    EXPECT_EQ(ran.exit_code, 0) << sql << ": " << ran.err;
    return vesk::test::output_lines(ran.out);
  }

  Rows mysql(const vesk::test::ServerSettings& my, const std::string& sql) {
    vesk::test::ProcessOptions options;
    options.env = {{"PATH", "/usr/bin:/bin"}, {"MYSQL_PWD", my.password}};
    // TCP is forced because the client would otherwise use a socket file for "localhost" and
    // ignore the port.
    const auto ran = vesk::test::run_process({"/usr/bin/mysql", "--protocol=TCP", "-n", "-h", my.host, "-P",
                                              std::to_string(my.port), "-u", my.user, "-N", "-B", my.database, "-e",
                                              sql},
                                             options);
    EXPECT_EQ(ran.exit_code, 0) << sql << ": " << ran.err;
    return vesk::test::output_lines(ran.out);
  }

  // A database of the test's own on the PostgreSQL server, dropped at the end.
  vesk::test::ServerSettings own_database(const vesk::test::ServerSettings& pg, const std::string& name) {
    // Teardown keeps one server, the last given, so a test's databases must share it. `name` is
    // unquoted in the SQL: capitals would be folded to lower case there but not in `own.database`.
    pg_ = pg;
    vesk::test::ServerSettings own = pg;
    own.database = name;
    // Dropping and creating need separate calls, as neither can run inside the transaction a
    // joined string would form.
    psql(pg, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    psql(pg, "CREATE DATABASE " + name);
    dropped_.push_back(name);
    return own;
  }

  std::string pg_url(const vesk::test::ServerSettings& pg) {
    // Leaves the password out; the caller passes it separately.
    return "postgres://" + pg.user + "@" + pg.host + ":" + std::to_string(pg.port) + "/" + pg.database +
           (pg.ca_file.empty() ? "" : "?sslrootcert=" + pg.ca_file);
  }

  void start_relay() {
    // The port is known only after the start, and the owner connects before the agent so that its
    // socket is open for the first approval push.
    start();
    owner_ = std::make_unique<Owner>(server_->port());
    mcp_ = std::make_unique<Mcp>(folder_.data(), folder_.environment(), "e2e-grants");
  }

  static std::string sql_args(const std::string& connection, const std::string& sql) {
    return R"({"connection":)" + quoted(connection) + R"(,"sql":)" + quoted(sql) + R"(,"reason":"e2e"})";
  }

  // Sends a write the owner must answer; answers it with `word`, checks
  // what the request showed, and gives the agent's answer.
  Answer asked(const std::string& connection, const std::string& sql, const std::string& word,
               const std::string& concern = {}, const std::string& database = {}) {
    // Uses `start`, not `call`: the agent's result waits on the owner's answer below, so reading
    // it first would block.
    const std::string id = mcp_->start("run_write", sql_args(connection, sql));
    const Value request = owner_->waiting();
    EXPECT_EQ(text_of(member(request, "statements").as_array()[0]), sql);
    if (!concern.empty()) {
      EXPECT_TRUE(holds(member(request, "queryConcerns"), concern))
          << sql << ": " << vesk::base::json::to_string(member(request, "queryConcerns"));
    }
    if (!database.empty()) {
      EXPECT_EQ(text_of(member(request, "database")), database) << sql;
    }
    EXPECT_EQ(owner_->answer(request, word), "ok");
    return mcp_->answer(id);
  }

  std::optional<vesk::test::ServerSettings> pg_;
  std::vector<std::string> dropped_;
  std::unique_ptr<Owner> owner_;
  std::unique_ptr<Mcp> mcp_;
  // Empty unless a test creates a second agent itself.
  std::unique_ptr<Mcp> other_mcp_;
};

}  // namespace vesk::test::mcp
