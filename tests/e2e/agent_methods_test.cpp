// The owner's agent controls over "/ws" on a running app: access levels and
// caps written to "vesk.db" with their pushes, the activity record and its
// clearing, a kept result opened in a tab, the count of connected agents;
// an agent's writes waiting for the owner on PostgreSQL and MariaDB, counted
// before the answer (once while a lock blocks the count), then allowed or
// denied, bounded per agent session, and run where they were asked for once
// allowed; and none of these methods reachable by an agent.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/agent_socket_fixture.h"
#include "e2e/ws_requests.h"

namespace {

using vesk::base::json::Value;
using vesk::test::member;
using vesk::test::Reply;
using vesk::test::sqlite_rows;
using vesk::test::text_of;

// The owner's socket: one request at a time, with every "agent.*" push
// logged in arrival order (the server sends them in the order they happened).
class OwnerSocket {
 public:
  // The token goes into the query string of the WebSocket URL, so it is percent-encoded first. The
  // constructor needs a listening port, which is why the tests build an OwnerSocket after start().
  explicit OwnerSocket(std::uint16_t port)
      : client_(port, "/ws?token=" + vesk::test::encoded(vesk::test::web_token)) {}

  // An empty error means success, so tests compare it with "". A socket that ends before the reply
  // gives "(no reply)", without a kind in front.
  struct Answer {
    Value result;       // null on an error
    std::string error;  // "kind: message"
  };

  // The params text is pasted into the frame as it stands, so callers must pass complete JSON. The
  // id goes out as a bare number and is compared as text with the one that comes back.
  Answer ask(const std::string& method, const std::string& params = "{}") {
    const std::string id = std::to_string(++next_id_);
    client_.send_text(R"({"id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}");
    // Frames keep coming until the one with this id arrives. A push read on the way has another id
    // or none and is skipped here, but next_frame has already logged it, so a later wait_for_push
    // still finds it.
    for (;;) {
      auto frame = next_frame();
      if (!frame) return Answer{Value(), "(no reply)"};
      if (text_of(member(*frame, "id")) != id) continue;
      // Failure is told by an error that is an object. A reply whose error is absent or null falls
      // through to the result.
      if (const Value& error = member(*frame, "error"); error.is_object()) {
        return Answer{Value(), text_of(member(error, "kind")) + ": " + text_of(member(error, "message"))};
      }
      return Answer{member(*frame, "result"), ""};
    }
  }

  // Waits for the next push of `event` not waited for yet; false when the
  // socket ends.
  bool wait_for_push(const std::string& event) {
    // The logged pushes are looked through before the socket is read, because ask may have logged
    // the wanted one already. The cursor also passes pushes of other events: with accessChanged
    // then activityCleared logged, waiting for activityCleared uses up both, and a later wait for
    // accessChanged needs a new push.
    for (;;) {
      for (; cursor_ < log_.size(); ++cursor_) {
        if (log_[cursor_] == event) {
          // The return skips the loop's own increment. Without this step the same push would
          // satisfy the next wait as well.
          ++cursor_;
          return true;
        }
      }
      if (!next_frame()) return false;
    }
  }

  // Every push logged so far.
  const std::vector<std::string>& log() const { return log_; }

  // The pending approvals, once at least `count` are listed.
  std::vector<Value> pending(std::size_t count) {
    // The list is asked for before any waiting, as the requests may be there already. A push
    // logged during the ask makes the wait return at once, and one left over from an earlier
    // request costs no more than another ask. The result can hold more than `count` requests, so
    // tests check its size too.
    for (;;) {
      Answer listed = ask("pendingApprovals");
      const Value& items = member(listed.result, "items");
      if (items.is_array() && items.as_array().size() >= count) {
        // The items are copied out because `listed` ends with this pass of the loop.
        return std::vector<Value>(items.as_array().begin(), items.as_array().end());
      }
      if (!wait_for_push("agent.approvalRequested")) {
        ADD_FAILURE() << "no pending approval";
        return {};
      }
    }
  }

 private:
  // Every read of the socket goes through here, so no "agent.*" push is missed whichever method is
  // waiting. Nothing is returned when the client has no more text. A text that does not parse
  // becomes a null value instead, so the callers read on rather than take it for the end.
  std::optional<Value> next_frame() {
    const auto text = client_.read_text();
    if (!text) return std::nullopt;
    auto frame = vesk::base::json::parse(*text);
    if (!frame) return Value();
    const std::string event = text_of(member(*frame, "event"));
    if (event.starts_with("agent.")) log_.push_back(event);
    return std::move(*frame);
  }

  vesk::test::WsClient client_;
  std::uint64_t next_id_ = 0;
  // The log grows and is not trimmed, so a position taken from log().size() stays valid for the
  // rest of a test.
  std::vector<std::string> log_;
  // Index of the first logged push that wait_for_push has not passed yet. It is never larger than
  // the size of the log.
  std::size_t cursor_ = 0;
};

// Adds to the agent side of AgentTools what the owner's tests need: request texts, a direct look
// at the stored access rows, and the psql and mysql command-line clients. Effects are checked
// through those clients and the database files, so a wrong answer from the app cannot confirm
// itself.
class AgentMethods : public vesk::test::AgentTools {
 protected:
  // Both arguments are quoted here, so callers pass plain text. The connection may carry a
  // database after a slash, such as "Pg/name".
  std::string write_call(const std::string& connection, const std::string& sql) {
    return R"({"tool":"run_write","connection":)" + quoted(connection) + R"(,"sql":)" + quoted(sql) +
           R"(,"reason":"tidy up"})";
  }

  // `caps` is a piece of JSON that starts with its own comma, such as ,"rowCap":50,"charCap":5000.
  // Left empty, the request has no cap fields at all, which differs from sending zeros: missing
  // caps keep the stored ones, while a zero is raised to the lowest cap.
  std::string access_params(const std::string& id, const std::string& level, const std::string& caps = "") {
    return R"({"connectionId":)" + quoted(id) + R"(,"level":")" + level + '"' + caps + "}";
  }

  // One text for each row, as "id level row_cap char_cap". The table spells levels in snake case
  // (read_only), while the socket uses camel case (readOnly), so expected values differ between
  // the two.
  std::vector<std::string> stored_access() {
    return sqlite_rows(state(), "SELECT connection_id || ' ' || level || ' ' || row_cap || ' ' || char_cap FROM "
                                "agent_access ORDER BY connection_id");
  }

  // Runs a client program to its end and returns its output as lines. A non-zero exit marks the
  // test as failed but does not stop it, and whatever was printed is still returned.
  static std::vector<std::string> run_tool(const std::vector<std::string>& argv,
                                           const std::map<std::string, std::string>& env) {
    vesk::test::ProcessOptions options;
    options.env = env;
    options.env["PATH"] = "/usr/bin:/bin";
    const auto ran = vesk::test::run_process(argv, options);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    std::vector<std::string> out;
    std::size_t start = 0;
    // The newline ends a line rather than starting a new one: "5\n" gives one entry, "5", and no
    // output gives an empty vector. A last line without a newline is kept.
    while (start < ran.out.size()) {
      std::size_t end = ran.out.find('\n', start);
      if (end == std::string::npos) end = ran.out.size();
      out.push_back(ran.out.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  static std::vector<std::string> psql_argv(const vesk::test::ServerSettings& pg) {
    // -X skips the user's psqlrc, -q, -A and -t leave bare values without headers, and
    // ON_ERROR_STOP turns an SQL error into a non-zero exit that run_tool notices. The database
    // must stay the last argument, because a test below swaps it through argv.back().
    return {"/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", pg.host, "-p",
            std::to_string(pg.port), "-U", pg.user, "-d", pg.database};
  }

  static std::map<std::string, std::string> psql_env(const vesk::test::ServerSettings& pg) {
    // With the password in the environment psql does not prompt for it, and it stays out of the
    // argument list.
    return {{"PGPASSWORD", pg.password}, {"PGSSLROOTCERT", pg.ca_file}};
  }

  std::vector<std::string> psql(const vesk::test::ServerSettings& pg, const std::string& sql) {
    auto argv = psql_argv(pg);
    argv.insert(argv.end(), {"-c", sql});
    return run_tool(argv, psql_env(pg));
  }

  std::vector<std::string> mysql(const vesk::test::ServerSettings& my, const std::string& sql) {
    // -N and -B print bare tab-separated rows without column names, to match what psql gives. TCP
    // is asked for by name because the client would otherwise use a Unix socket when the host is
    // "localhost".
    return run_tool({"/usr/bin/mysql", "--protocol=TCP", "-h", my.host, "-P", std::to_string(my.port), "-u", my.user,
                     "-N", "-B", my.database, "-e", sql},
                    {{"MYSQL_PWD", my.password}});
  }

  std::string pg_url(const vesk::test::ServerSettings& pg) {
    // The URL leaves out the password, which the tests hand to add() as a separate argument.
    return "postgres://" + pg.user + "@" + pg.host + ":" + std::to_string(pg.port) + "/" + pg.database +
           (pg.ca_file.empty() ? "" : "?sslrootcert=" + pg.ca_file);
  }

  // The estimate reply as "state rows table verb capped words".
  static std::string estimate_text(const OwnerSocket::Answer& answer) {
    // An error is returned as the text itself, so a failed comparison shows the reason. Empty
    // words leave a space at the end, which is why expected texts for a finished count end in
    // "false " or "true ".
    if (!answer.error.empty()) return answer.error;
    const Value& r = answer.result;
    return text_of(member(r, "state")) + " " + text_of(member(r, "rows")) + " " + text_of(member(r, "table")) + " " +
           text_of(member(r, "verb")) + " " + text_of(member(r, "capped")) + " " + text_of(member(r, "words"));
  }

  // The id comes back as text so that it can be pasted into the next request's params as a bare
  // number.
  static std::string id_of(const Value& request) { return text_of(member(request, "id")); }
};

TEST_F(AgentMethods, AccessLevelsAndCapsAreStoredClampedAndPushed) {
  folder_.set_up_like_the_app();
  const auto file = folder_.home() / "shop.db";
  sqlite_rows(file, "CREATE TABLE items (id INTEGER PRIMARY KEY)");
  const std::string id = add({"sqlite://" + file.string(), "--name", "Shop"});
  start();
  OwnerSocket owner(server_->port());

  // A saved connection without an access row is left out of the list instead of being listed as
  // off.
  const auto empty = owner.ask("agentAccess");
  EXPECT_EQ(vesk::base::json::to_string(empty.result), R"({"items":[]})");

  struct Case {
    std::string caps;
    std::string level;
    std::string stored;
  };
  // The cases run in order on one row and build on each other: the third sends no caps and keeps
  // the 50 and 5000 of the second. Row caps are held to 1 through 10,000 and character caps to
  // 1,000 through 500,000, so 0 and 500 become 1 and 1000, and 25000 and 1000000 become 10000 and
  // 500000. The last two cases send the limits themselves, which stay as they are.
  const Case cases[] = {
      {"", "readOnly", "read_only 200 40000"},
      {R"(,"rowCap":50,"charCap":5000)", "readOnly", "read_only 50 5000"},
      {"", "readWrite", "read_write 50 5000"},
      {R"(,"rowCap":0,"charCap":500)", "approveEverything", "approve_everything 1 1000"},
      {R"(,"rowCap":25000,"charCap":1000000)", "readApproveWrites", "read_approve_writes 10000 500000"},
      {R"(,"rowCap":10000,"charCap":500000)", "readOnly", "read_only 10000 500000"},
      {R"(,"rowCap":1,"charCap":1000)", "readOnly", "read_only 1 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level + c.caps);
    const auto set = owner.ask("setAgentAccess", access_params(id, c.level, c.caps));
    ASSERT_EQ(set.error, "");
    // Comparing the whole table shows that a second setting replaces the row instead of adding
    // one.
    EXPECT_EQ(stored_access(), std::vector<std::string>{id + " " + c.stored});
    ASSERT_EQ(member(set.result, "items").as_array().size(), 1u);
    const Value& item = member(set.result, "items").as_array()[0];
    EXPECT_EQ(text_of(member(item, "level")), c.level);
    // Taking one push per change keeps a push of this case from satisfying the wait of the next.
    EXPECT_TRUE(owner.wait_for_push("agent.accessChanged"));
  }
  EXPECT_EQ(vesk::base::json::to_string(owner.ask("agentAccess").result),
            R"({"items":[{"connectionId":")" + id + R"(","level":"readOnly","rowCap":1,"charCap":1000}]})");

  // Off deletes the row; on again without caps starts from the defaults.
  EXPECT_EQ(vesk::base::json::to_string(owner.ask("setAgentAccess", access_params(id, "off")).result),
            R"({"items":[]})");
  EXPECT_TRUE(stored_access().empty());
  EXPECT_TRUE(owner.wait_for_push("agent.accessChanged"));
  // Off without a row still tells every socket.
  EXPECT_EQ(owner.ask("setAgentAccess", access_params(id, "off")).error, "");
  EXPECT_TRUE(owner.wait_for_push("agent.accessChanged"));
  EXPECT_EQ(owner.ask("setAgentAccess", access_params(id, "readOnly")).error, "");
  // The caps were 1 and 1000 before the row was deleted. Getting 200 and 40000 back shows that
  // switching off forgets them.
  EXPECT_EQ(stored_access(), std::vector<std::string>{id + " read_only 200 40000"});
  EXPECT_TRUE(owner.wait_for_push("agent.accessChanged"));

  // An unknown id changes nothing and pushes nothing. Pushes come in the
  // order of their changes, so once the clearing's push is here, every
  // access push before it is too.
  const std::size_t mark = owner.log().size();
  EXPECT_EQ(owner.ask("setAgentAccess", access_params("no-such-id", "readWrite")).error,
            "notFound: There is no saved connection with that id");
  EXPECT_EQ(owner.ask("setAgentAccess", access_params(id, "readWrite")).error, "");
  EXPECT_EQ(owner.ask("clearAgentActivity").error, "");
  EXPECT_TRUE(owner.wait_for_push("agent.activityCleared"));
  // Counting starts at the mark because the log still holds the pushes of the earlier changes. Of
  // the two calls since then one was refused and one accepted, so one push is right; a push for
  // the unknown id would make it two.
  EXPECT_EQ(std::count(owner.log().begin() + static_cast<std::ptrdiff_t>(mark), owner.log().end(),
                       "agent.accessChanged"),
            1);
  EXPECT_EQ(stored_access(), std::vector<std::string>{id + " read_write 200 40000"});
}

TEST_F(AgentMethods, ActivityKeptResultsAndSessionsAsTheOwnerSeesThem) {
  folder_.set_up_like_the_app();
  const auto file = folder_.home() / "shop.db";
  sqlite_rows(file, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO items VALUES (1, 'one');");
  const std::string id = add({"sqlite://" + file.string(), "--name", "Shop"});
  allow(id, "read_only");
  start();
  OwnerSocket owner(server_->port());

  const Reply read = call(R"({"tool":"run_query","connection":"Shop","sql":"SELECT name FROM items","reason":"look"})");
  ASSERT_FALSE(read.is_error) << read.text;
  // The agent's socket and the owner's are both open here, and the owner's is not counted.
  EXPECT_EQ(text_of(member(owner.ask("agentSessions").result, "connected")), "1");

  const auto listed = owner.ask("agentActivity", R"({"limit":0})");
  ASSERT_EQ(listed.error, "");
  const auto& items = member(listed.result, "items").as_array();
  ASSERT_EQ(items.size(), 1u) << "limit 0 lists the newest row";
  const Value& row = items[0];
  EXPECT_EQ(text_of(member(row, "tool")), "run_query");
  EXPECT_EQ(text_of(member(row, "sql")), "SELECT name FROM items");
  EXPECT_EQ(text_of(member(row, "verb")), "SELECT");
  EXPECT_EQ(text_of(member(row, "target")), "items");
  EXPECT_EQ(text_of(member(row, "resultHeld")), "true");
  const std::string result_id = text_of(member(row, "resultId"));
  EXPECT_EQ(result_id, "r1");

  const auto opened = owner.ask("openAgentResult", R"({"resultId":"r1"})");
  ASSERT_EQ(opened.error, "");
  EXPECT_EQ(text_of(member(opened.result, "created")), "true");
  EXPECT_TRUE(member(opened.result, "id").is_number());
  EXPECT_TRUE(member(opened.result, "workspace").is_object());
  // This id was not handed out in the test, and it gets the same answer as a result that has been
  // dropped.
  EXPECT_EQ(owner.ask("openAgentResult", R"({"resultId":"r99"})").error,
            "notFound: This result is no longer kept. VESK keeps the last 50.");

  EXPECT_EQ(vesk::base::json::to_string(owner.ask("clearAgentActivity").result), R"({"ok":true})");
  EXPECT_TRUE(owner.wait_for_push("agent.activityCleared"));
  EXPECT_EQ(vesk::base::json::to_string(owner.ask("agentActivity", R"({"limit":5000})").result), R"({"items":[],"leftOut":0})");
  EXPECT_EQ(sqlite_rows(state(), "SELECT count(*) FROM agent_activity"), std::vector<std::string>{"0"});

  // None of the owner's methods answers an agent.
  for (const std::string method : {"agentAccess", "setAgentAccess", "pendingApprovals", "answerApproval",
                                   "approvalEstimate", "agentActivity", "clearAgentActivity", "openAgentResult",
                                   "agentSessions"}) {
    // The frame is sent raw over the agent's own socket in the shape the owner's socket accepts,
    // so the refusal comes from the route and not from a malformed request. The id 77 is used for
    // each method, so one reply has to be read before the next frame goes out.
    agent_->send_text(R"({"id":77,"method":")" + method + R"(","params":{}})");
    std::optional<std::string> text;
    do {
      text = agent_->read_text();
    } while (text && text->find(R"("id":77)") == std::string::npos);
    ASSERT_TRUE(text) << method;
    EXPECT_NE(text->find("This route only runs agent tools."), std::string::npos) << method << ": " << *text;
  }
  // Nor through "vesk mcp", which relays to this app.
  vesk::test::ChildProcess mcp({VESK_BINARY, "mcp", "--data-dir", folder_.data().string()}, folder_.environment());
  // MCP over standard input takes one JSON message per line and wants the initialize handshake
  // before any tool call. Both opening lines are written at once. The answer to initialize has id
  // 0, and the loop below passes over it because its own ids start at 1.
  mcp.write_input(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                  R"("capabilities":{},"clientInfo":{"name":"e2e-owner-methods","version":"1"}}})"
                  "\n" R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
  int next = 0;
  for (const std::string method : {"setAgentAccess", "clearAgentActivity", "answerApproval", "agentAccess"}) {
    const std::string call_id = std::to_string(++next);
    // One set of arguments serves all four methods. The level "off" would delete the access row if
    // setAgentAccess were reached, which the check of the stored row at the end of the test would
    // show.
    mcp.write_input(R"({"jsonrpc":"2.0","id":)" + call_id + R"(,"method":"tools/call","params":{"name":")" + method +
                    R"(","arguments":{"connectionId":)" + quoted(id) + R"(,"level":"off","id":1,"answer":"allow"}}})" +
                    "\n");
    std::optional<std::string> line;
    // The comma after the id keeps a search for 1 from matching an id such as 10.
    do {
      line = mcp.read_line(std::chrono::seconds(60));
    } while (line && line->find(R"("id":)" + call_id + ",") == std::string::npos);
    ASSERT_TRUE(line) << method;
    // A refusal may come as a JSON-RPC error or as a tool result marked isError, and either one
    // passes.
    EXPECT_TRUE(line->find(R"("error")") != std::string::npos || line->find(R"("isError":true)") != std::string::npos)
        << method << ": " << *line;
  }
  mcp.close_input();
  EXPECT_EQ(mcp.wait(std::chrono::seconds(30)).exit_code, 0);
  EXPECT_EQ(stored_access(), std::vector<std::string>{id + " read_only 200 40000"});
}

TEST_F(AgentMethods, PostgresWritesWaitAreCountedThenAllowedOrDenied) {
  VESK_REQUIRE_POSTGRES(pg);
  folder_.set_up_like_the_app();
  // The process id in the name keeps runs that share a server apart, and the DROP clears a table
  // left by an earlier process with the same id.
  const std::string table = "agent_estimate_" + std::to_string(::getpid());
  psql(pg, "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
               " (id int PRIMARY KEY); INSERT INTO " + table + " SELECT generate_series(1, 25);");
  const std::string id = add({pg_url(pg), "--name", "Pg"}, pg.password);
  start();
  OwnerSocket owner(server_->port());
  ASSERT_EQ(owner.ask("setAgentAccess", access_params(id, "readApproveWrites")).error, "");
  EXPECT_EQ(stored_access(), std::vector<std::string>{id + " read_approve_writes 200 40000"});

  // send() returns without the reply, which the owner's decision holds back. call() would wait
  // here with nobody left to answer. reply(first) collects the outcome after the approval.
  const std::string first = send(write_call("Pg", "DELETE FROM " + table + " WHERE id > 5"));
  const auto waiting = owner.pending(1);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(text_of(member(waiting[0], "grant")), "writes");
  EXPECT_EQ(text_of(member(waiting[0], "tool")), "run_write");
  const std::string request = id_of(waiting[0]);

  // A lock held by another connection blocks the count past its limit.
  auto locker_argv = psql_argv(pg);
  vesk::test::ProcessOptions locker_options;
  locker_options.env = psql_env(pg);
  locker_options.env["PATH"] = "/usr/bin:/bin";
  vesk::test::ChildProcess locker(locker_argv, locker_options);
  // psql reads its statements from standard input here, so the transaction and its lock last until
  // COMMIT is written. ACCESS EXCLUSIVE is the mode that blocks even a plain SELECT, as the count
  // is. The word "locked" is printed after LOCK TABLE has returned, so reading it proves that the
  // lock is held without sleeping.
  locker.write_input("BEGIN;\nLOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE;\nSELECT 'locked';\n");
  ASSERT_EQ(locker.read_line(std::chrono::seconds(60)), std::optional<std::string>("locked"));
  EXPECT_EQ(estimate_text(owner.ask("approvalEstimate", R"({"id":)" + request + "}")),
            "unavailable null " + table + " DELETE false The count took longer than 3 seconds.");
  locker.write_input("COMMIT;\n");
  locker.close_input();
  // Waiting for psql to exit makes sure the lock is gone before the count is asked for again. That
  // count finds ids 6 to 25, which is 20 rows.
  EXPECT_EQ(locker.wait(std::chrono::seconds(60)).exit_code, 0);
  // The time-out was not kept: the next call counts.
  EXPECT_EQ(estimate_text(owner.ask("approvalEstimate", R"({"id":)" + request + "}")),
            "counted 20 " + table + " DELETE false ");

  // No count leaves its session on the server.
  const std::string open_counts = "SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query "
                                  "LIKE 'SELECT count(*) FROM " + table + "%'";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The server may need a moment to end a session, so this polls for up to 60 seconds.
  // pg_stat_activity keeps the last statement of an idle session, so a connection left open after
  // its count would be seen too.
  while (psql(pg, open_counts) != std::vector<std::string>{"0"} && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(psql(pg, open_counts), std::vector<std::string>{"0"});

  EXPECT_EQ(vesk::base::json::to_string(owner.ask("answerApproval", R"({"id":)" + request + R"(,"answer":"allow"})").result),
            R"({"ok":true})");
  const Reply allowed = reply(first);
  EXPECT_FALSE(allowed.is_error) << allowed.text;
  // A decided request is still known by its id, so the answer is a refusal rather than notFound.
  EXPECT_EQ(owner.ask("approvalEstimate", R"({"id":)" + request + "}").error,
            "refused: That request was already decided.");

  const std::string second = send(write_call("Pg", "DELETE FROM " + table));
  const auto next = owner.pending(1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(owner.ask("answerApproval", R"({"id":)" + id_of(next[0]) + R"(,"answer":"deny"})").error, "");
  const Reply denied = reply(second);
  EXPECT_TRUE(denied.is_error);
  EXPECT_EQ(denied.text, "The owner denied this.");
  // Five rows confirm both outcomes: the allowed delete took 20 of the 25, and the denied one,
  // which has no WHERE, took nothing.
  EXPECT_EQ(psql(pg, "SELECT count(*) FROM " + table), std::vector<std::string>{"5"});
  psql(pg, "DROP TABLE " + table);
}

// An allowed write runs on the database it was asked and judged for, even
// when another agent moved the connection to another database meanwhile.
TEST_F(AgentMethods, AnAllowedWriteRunsOnItsOwnDatabaseAfterAnotherAgentMovedTheConnection) {
  VESK_REQUIRE_POSTGRES(pg);
  folder_.set_up_like_the_app();
  const std::string a = "agent_moved_a_" + std::to_string(::getpid());
  const std::string b = "agent_moved_b_" + std::to_string(::getpid());
  // Each database takes two psql calls because statements given in one -c run in a single
  // transaction, where PostgreSQL refuses CREATE DATABASE and DROP DATABASE.
  for (const std::string& db : {a, b}) {
    psql(pg, "DROP DATABASE IF EXISTS " + db);
    psql(pg, "CREATE DATABASE " + db);
  }
  // Runs SQL in the given database by replacing the last argument of psql_argv, which is the
  // database name.
  auto on = [&](const std::string& db, const std::string& sql) {
    auto argv = psql_argv(pg);
    argv.back() = db;
    argv.insert(argv.end(), {"-c", sql});
    return run_tool(argv, psql_env(pg));
  };
  // Both databases start with the same row at 0, so the final values show which one the write
  // reached.
  for (const std::string& db : {a, b}) on(db, "CREATE TABLE t (id int PRIMARY KEY, a int); INSERT INTO t VALUES (3, 0)");
  const std::string id = add({pg_url(pg), "--name", "Pg"}, pg.password);
  start();
  OwnerSocket owner(server_->port());
  ASSERT_EQ(owner.ask("setAgentAccess", access_params(id, "readApproveWrites")).error, "");

  const std::string write = send(write_call("Pg/" + a, "UPDATE t SET a = 5 WHERE id = 3"));
  const auto waiting = owner.pending(1);
  ASSERT_EQ(waiting.size(), 1u);
  // call() returns after the read has run, so the connection is already on the second database
  // when the owner allows the write. The last argument makes this a different agent session from
  // the one that is waiting.
  const Reply read =
      call(R"({"tool":"run_query","connection":)" + quoted("Pg/" + b) + R"(,"sql":"SELECT a FROM t","reason":"look"})",
           "another-agent");
  EXPECT_FALSE(read.is_error) << read.text;

  EXPECT_EQ(owner.ask("answerApproval", R"({"id":)" + id_of(waiting[0]) + R"(,"answer":"allow"})").error, "");
  const Reply allowed = reply(write);
  EXPECT_FALSE(allowed.is_error) << allowed.text;
  EXPECT_NE(allowed.text.find("1 row"), std::string::npos) << allowed.text;
  EXPECT_EQ(on(a, "SELECT a FROM t"), std::vector<std::string>{"5"});
  EXPECT_EQ(on(b, "SELECT a FROM t"), std::vector<std::string>{"0"});
  server_->stop();
  server_.reset();
  // FORCE ends sessions that are still connected, which would otherwise make the DROP fail. psql
  // itself is connected to the database from the settings, so it can drop both.
  for (const std::string& db : {a, b}) psql(pg, "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
}

// An agent session may keep only so many requests waiting for the owner:
// past the bound a call is refused at once, while the owner's methods keep
// answering and every waiting request stays the owner's to decide.
TEST_F(AgentMethods, ASessionsWaitingRequestsAreBoundedAndTheOwnerKeepsAnswering) {
  folder_.set_up_like_the_app();
  const auto file = folder_.home() / "flood.db";
  sqlite_rows(file, "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER); INSERT INTO t VALUES (1, 0);");
  const std::string id = add({"sqlite://" + file.string(), "--name", "Lite"});
  start();
  OwnerSocket owner(server_->port());
  ASSERT_EQ(owner.ask("setAgentAccess", access_params(id, "readApproveWrites")).error, "");

  constexpr std::size_t bound = 16;
  std::vector<std::string> waiting_calls;
  for (std::size_t i = 1; i <= bound; ++i) {
    waiting_calls.push_back(send(write_call("Lite", "UPDATE t SET a = " + std::to_string(i) + " WHERE id = 1")));
  }
  // Waiting until all 16 are listed makes certain that the next call is the one past the bound.
  const auto waiting = owner.pending(bound);
  ASSERT_EQ(waiting.size(), bound);

  const std::string refused_text =
      "VESK already keeps as many requests waiting for the owner as it can show (16 requests or 8 MB of SQL for one "
      "agent session, 12 MB for all of them). Wait for the owner's answers before sending more.";
  for (int i = 0; i < 3; ++i) {
    const Reply refused = call(write_call("Lite", "UPDATE t SET a = 99 WHERE id = 1"));
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.text, refused_text);
  }
  // Another session has a bound of its own.
  const std::string other = send(write_call("Lite", "UPDATE t SET a = 50 WHERE id = 1"), "other-session");
  // The list has 17 entries: 16 of the first session and one of the other. The three refused calls
  // added none.
  EXPECT_EQ(owner.pending(bound + 1).size(), bound + 1);

  for (const Value& request : owner.pending(bound + 1)) {
    EXPECT_EQ(owner.ask("answerApproval", R"({"id":)" + id_of(request) + R"(,"answer":"deny"})").error, "");
  }
  waiting_calls.push_back(other);
  for (const std::string& call_id : waiting_calls) {
    const Reply denied = reply(call_id);
    EXPECT_TRUE(denied.is_error);
    EXPECT_EQ(denied.text, "The owner denied this.");
  }
  // The list must be empty before the large writes start, since small requests still waiting would
  // count towards the same limits.
  EXPECT_EQ(vesk::base::json::to_string(member(owner.ask("pendingApprovals").result, "items")), "[]");

  // Large writes: past one session's bytes, or every session's together, a
  // call is refused at once, so the owner's one listing of them all still
  // fits its reply and each listed write can be answered.
  const std::string large = "UPDATE t SET a = 7 WHERE id = 1 AND '" + std::string(std::size_t{3} << 20, 'x') + "' <> ''";
  struct Step {
    const char* session;
    bool waits;
  };
  std::vector<std::string> large_waiting;
  // Each statement is a little over 3 MiB. Two fit one session's 8 MB and a third does not, so
  // large-a is refused from its third call on. With one from large-b, three are waiting; a fourth
  // would bring at least 12,582,912 bytes, past the 12 MB for all sessions. That refuses large-b's
  // second call and large-c's first, though both sessions are under their own limit.
  for (const Step step : {Step{"large-a", true}, Step{"large-a", true}, Step{"large-a", false}, Step{"large-a", false},
                          Step{"large-b", true}, Step{"large-b", false}, Step{"large-c", false}}) {
    const std::string call_id = send(write_call("Lite", large), step.session);
    if (step.waits) {
      large_waiting.push_back(call_id);
      // The request must be listed before the next step is sent, because the outcome of each step
      // depends on what is already waiting.
      ASSERT_EQ(owner.pending(large_waiting.size()).size(), large_waiting.size()) << step.session;
    } else {
      const Reply refused = reply(call_id);
      EXPECT_EQ(refused.text, refused_text) << step.session;
    }
  }
  const OwnerSocket::Answer listed = owner.ask("pendingApprovals");
  ASSERT_EQ(listed.error, "");
  for (const Value& request : member(listed.result, "items").as_array()) {
    EXPECT_EQ(owner.ask("answerApproval", R"({"id":)" + id_of(request) + R"(,"answer":"deny"})").error, "");
  }
  for (const std::string& call_id : large_waiting) EXPECT_EQ(reply(call_id).text, "The owner denied this.");
  // The value is still the 0 it started with, so none of the refused or denied updates ran.
  EXPECT_EQ(sqlite_rows(file, "SELECT a FROM t"), std::vector<std::string>{"0"});
}

// At readApproveWrites, statements hidden behind SQLite's variables make the
// call a write with parameters: run_query refuses it as a write, run_write
// and explain_query as SQL an agent cannot fill; nothing runs and nothing
// waits for the owner.
TEST_F(AgentMethods, SqliteStatementsBehindVariablesNeverRunUnasked) {
  folder_.set_up_like_the_app();
  const auto file = folder_.home() / "hidden.db";
  sqlite_rows(file, "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);");
  const std::string id = add({"sqlite://" + file.string(), "--name", "Lite"});
  start();
  OwnerSocket owner(server_->port());
  ASSERT_EQ(owner.ask("setAgentAccess", access_params(id, "readApproveWrites")).error, "");

  // SQLite reads @a(') and @b(') as variable names, quote included, so the DELETE between them is
  // a statement of its own. By ordinary quoting rules the two quotes would enclose it as a string,
  // and the text would look like a single SELECT.
  const std::string sql = "SELECT @a(');DELETE FROM t WHERE a=1;SELECT @b(')";
  auto tool_call = [&](const std::string& tool) {
    return R"({"tool":")" + tool + R"(","connection":"Lite","sql":)" + quoted(sql) + R"(,"reason":"look"})";
  };
  const Reply query = call(tool_call("run_query"));
  EXPECT_TRUE(query.is_error);
  EXPECT_EQ(query.text, "This is a write. Use run_write for it.");
  for (const std::string tool : {"run_write", "explain_query"}) {
    const Reply refused = call(tool_call(tool));
    EXPECT_TRUE(refused.is_error) << tool;
    EXPECT_EQ(refused.text, "This SQL has parameters (@a('), @b(')). Agents cannot fill parameters; inline the values.")
        << tool;
  }
  EXPECT_EQ(vesk::base::json::to_string(member(owner.ask("pendingApprovals").result, "items")), "[]");
  // The hidden DELETE would have removed the row with a = 1, so two rows mean that it did not run.
  EXPECT_EQ(sqlite_rows(file, "SELECT count(*) FROM t"), std::vector<std::string>{"2"});
}

TEST_F(AgentMethods, MariadbCountsAWriteWithALimitAsCapped) {
  VESK_REQUIRE_MYSQL(my);
  folder_.set_up_like_the_app();
  const std::string table = "agent_estimate_" + std::to_string(::getpid());
  mysql(my, "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id int PRIMARY KEY); INSERT INTO " +
                table + " VALUES (1),(2),(3),(4),(5),(6),(7),(8),(9),(10),(11),(12);");
  const std::string id =
      add({"mysql://" + my.user + "@" + my.host + ":" + std::to_string(my.port) + "/" + my.database, "--name", "My"},
          my.password);
  start();
  OwnerSocket owner(server_->port());
  ASSERT_EQ(owner.ask("setAgentAccess", access_params(id, "readApproveWrites")).error, "");

  // The condition matches 11 of the 12 rows and the LIMIT stops at 10. The estimate therefore
  // gives 10 and sets the capped flag, where the PostgreSQL delete without a LIMIT gave false.
  const std::string call_id = send(write_call("My", "DELETE FROM " + table + " WHERE id > 1 LIMIT 10"));
  const auto waiting = owner.pending(1);
  ASSERT_EQ(waiting.size(), 1u);
  const std::string request = id_of(waiting[0]);
  EXPECT_EQ(estimate_text(owner.ask("approvalEstimate", R"({"id":)" + request + "}")),
            "counted 10 " + table + " DELETE true ");
  EXPECT_EQ(owner.ask("answerApproval", R"({"id":)" + request + R"(,"answer":"deny"})").error, "");
  EXPECT_EQ(reply(call_id).text, "The owner denied this.");
  EXPECT_EQ(mysql(my, "SELECT count(*) FROM " + table), std::vector<std::string>{"12"});
  mysql(my, "DROP TABLE " + table);
}

}  // namespace
