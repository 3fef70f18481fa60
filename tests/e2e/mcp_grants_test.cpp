// What an owner's grant covers, through real "vesk mcp" processes relayed
// to a running app, every effect checked from outside (psql, mysql, files
// on disk): owner functions that write through dblink or are written in C,
// refused at read only in both notations; statements that reach outside
// the database asked again after a session grant, with their effect named;
// grants ended by a level change and kept to their database; estimates
// that run nothing of the agent's and never count the wrong database; and
// secrets in the history masked again when an agent reads it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/agent_socket_fixture.h"
#include "e2e/ws_requests.h"

namespace {

namespace fs = std::filesystem;
using vesk::base::json::Value;
using vesk::test::member;
using vesk::test::sqlite_rows;
using vesk::test::text_of;

using Rows = std::vector<std::string>;

struct Answer {
  std::string text;
  bool is_error = false;
};

// One "vesk mcp" on the fixture's data folder, the initialize exchange done.
class Mcp {
 public:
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

  std::optional<Value> read_result(const std::string& id) {
    for (;;) {
      const auto line = child_->read_line(std::chrono::seconds(120));
      if (!line) return std::nullopt;
      auto message = vesk::base::json::parse(*line);
      if (!message || !message->is_object()) continue;
      if (vesk::base::json::to_string(member(*message, "id")) != id) continue;
      if (const Value* result = message->as_object().find("result")) return *result;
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
    if (!frame) return Value();
    if (text_of(member(*frame, "event")) == "agent.approvalRequested") ++requested_;
    return std::move(*frame);
  }

  vesk::test::WsClient client_;
  std::uint64_t next_id_ = 0;
  std::size_t requested_ = 0;
};

bool holds(const Value& list, const std::string& text) {
  if (!list.is_array()) return false;
  for (const Value& item : list.as_array()) {
    if (item.is_string() && item.as_string() == text) return true;
  }
  return false;
}

class McpGrants : public vesk::test::AgentTools {
 protected:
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
    const auto ran = vesk::test::run_process({"/usr/bin/mysql", "--protocol=TCP", "-n", "-h", my.host, "-P",
                                              std::to_string(my.port), "-u", my.user, "-N", "-B", my.database, "-e",
                                              sql},
                                             options);
    EXPECT_EQ(ran.exit_code, 0) << sql << ": " << ran.err;
    return vesk::test::output_lines(ran.out);
  }

  // A database of the test's own on the PostgreSQL server, dropped at the end.
  vesk::test::ServerSettings own_database(const vesk::test::ServerSettings& pg, const std::string& name) {
    pg_ = pg;
    vesk::test::ServerSettings own = pg;
    own.database = name;
    psql(pg, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    psql(pg, "CREATE DATABASE " + name);
    dropped_.push_back(name);
    return own;
  }

  std::string pg_url(const vesk::test::ServerSettings& pg) {
    return "postgres://" + pg.user + "@" + pg.host + ":" + std::to_string(pg.port) + "/" + pg.database +
           (pg.ca_file.empty() ? "" : "?sslrootcert=" + pg.ca_file);
  }

  void start_relay() {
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
  std::unique_ptr<Mcp> other_mcp_;
};

constexpr std::string_view denied = "The owner denied this.";

// dblink's own session is out of the read-only transaction's reach, and so
// is a C function: the catalog judgement refuses both before anything runs.
TEST_F(McpGrants, PostgresReadOnlyRefusesOwnerFunctionsThatWriteOutside) {
  VESK_REQUIRE_POSTGRES(pg);
  folder_.set_up_like_the_app();
  const auto own = own_database(pg, "vesk_mcp_reach_" + std::to_string(::getpid()));
  const std::string link = "host=" + own.host + " port=" + std::to_string(own.port) + " user=" + own.user +
                           " password=" + own.password + " dbname=" + own.database;
  psql(own, "CREATE EXTENSION dblink; CREATE TABLE notes (note text); CREATE TABLE t (id int); "
            "INSERT INTO t SELECT generate_series(1, 200);");
  psql(own, "CREATE FUNCTION owner_note(x text) RETURNS text LANGUAGE sql AS $$ SELECT dblink_exec('" + link +
                "', format('INSERT INTO notes VALUES (%L)', x)) $$");
  psql(own, "CREATE FUNCTION note_row(r t) RETURNS int LANGUAGE sql AS $$ SELECT length(owner_note('row')) $$");
  psql(own, "CREATE FUNCTION owner_exec(text, text) RETURNS text LANGUAGE c STRICT AS '$libdir/dblink', "
            "'dblink_exec'");
  // Marked IMMUTABLE, the planner folds a call with constant arguments, so
  // even a plan without ANALYZE would run it.
  psql(own, "CREATE FUNCTION frozen_note(x text) RETURNS text IMMUTABLE LANGUAGE sql AS $$ SELECT dblink_exec('" +
                link + "', format('INSERT INTO notes VALUES (%L)', x)) $$");
  // What each does when called outside a read-only check.
  psql(own, "BEGIN READ ONLY; SELECT owner_note('probe'); SELECT owner_exec('" + link +
                "', 'INSERT INTO notes VALUES (''probe'')'); EXPLAIN SELECT frozen_note('probe'); ROLLBACK;");
  ASSERT_EQ(psql(own, "SELECT count(*) FROM notes"), Rows{"3"});
  psql(own, "TRUNCATE notes");

  allow(add({pg_url(own), "--name", "Pg"}, own.password), "read_only");
  start_relay();
  struct Case {
    std::string sql;
    std::string reaches;
  };
  const Case cases[] = {
      {"SELECT owner_note('x')", "public.dblink_exec()"},
      {"SELECT count(*) FROM t WHERE t.note_row > 100", "public.dblink_exec()"},
      {"SELECT owner_exec('" + link + "', 'INSERT INTO notes VALUES (''c'')')", "public.owner_exec(), written in c"},
  };
  for (const Case& c : cases) {
    const Answer refused = mcp_->call("run_query", sql_args("Pg", c.sql));
    EXPECT_TRUE(refused.is_error) << c.sql << ": " << refused.text;
    EXPECT_NE(refused.text.find("The statement reaches " + c.reaches), std::string::npos) << c.sql << ": "
                                                                                          << refused.text;
  }
  const Answer explained = mcp_->call("explain_query", sql_args("Pg", "SELECT frozen_note('e')"));
  EXPECT_TRUE(explained.is_error) << explained.text;
  EXPECT_NE(explained.text.find("The statement reaches public.dblink_exec()"), std::string::npos) << explained.text;
  const Answer read = mcp_->call("run_query", sql_args("Pg", "SELECT count(*) AS n FROM t WHERE t.id > 100"));
  EXPECT_FALSE(read.is_error) << read.text;
  EXPECT_NE(read.text.find("100"), std::string::npos) << read.text;
  EXPECT_EQ(psql(own, "SELECT count(*) FROM notes"), Rows{"0"});
}

// After "for the rest of the session", what reaches past the database still
// asks, naming its effect; a level change ends the grant; a grant stays on
// its database; the estimate runs nothing of the agent's and counts only
// the database the request names.
TEST_F(McpGrants, PostgresGrantsCoverOnlyWhatTheOwnerSaw) {
  VESK_REQUIRE_POSTGRES(pg);
  folder_.set_up_like_the_app();
  const std::string tag = std::to_string(::getpid());
  const auto own = own_database(pg, "vesk_mcp_grant_" + tag);
  const auto other = own_database(pg, "vesk_mcp_other_" + tag);
  const std::string link = "host=" + own.host + " port=" + std::to_string(own.port) + " user=" + own.user +
                           " password=" + own.password + " dbname=" + own.database;
  psql(own, "CREATE EXTENSION dblink; CREATE TABLE notes (note text); CREATE TABLE t (id int, a int); "
            "INSERT INTO t SELECT g, 0 FROM generate_series(1, 5) g;");
  psql(own, "CREATE FUNCTION note_row(r t) RETURNS int LANGUAGE sql AS $$ SELECT length(dblink_exec('" + link +
                "', 'INSERT INTO notes VALUES (''row'')')) $$");
  psql(other, "CREATE TABLE t (id int, a int); INSERT INTO t SELECT g, 0 FROM generate_series(1, 1000) g;");
  const fs::path dir = folder_.home() / "outside";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);
  const std::string role = "vesk_mcp_role_" + tag;

  const std::string id = add({pg_url(own), "--name", "Pg"}, own.password);
  allow(id, "read_approve_writes");
  start_relay();

  EXPECT_FALSE(asked("Pg", "UPDATE t SET a = 1 WHERE id = 1", "allowSession").is_error);
  const Answer granted = mcp_->call("run_write", sql_args("Pg", "UPDATE t SET a = 2 WHERE id = 2"));
  EXPECT_FALSE(granted.is_error) << granted.text;
  EXPECT_EQ(psql(own, "SELECT a FROM t WHERE id IN (1, 2) ORDER BY id"), (Rows{"1", "2"}));

  const std::string large_objects = "SELECT count(*) FROM pg_largeobject_metadata";
  const Rows objects_before = psql(own, large_objects);
  struct Outside {
    std::string sql;
    std::string concern;
  };
  const Outside outside[] = {
      {"COPY (SELECT 1) TO PROGRAM 'touch " + (dir / "program").string() + "'",
       "Runs a program on the database server."},
      {"COPY t TO '" + (dir / "copied").string() + "'", "Reads or writes a file on the database server."},
      {"SELECT lo_import('/etc/hostname')", "Reads or writes a file on the database server."},
      {"ALTER SYSTEM SET work_mem = '77MB'", "Changes a server setting."},
      {"CREATE ROLE " + role + " SUPERUSER", "Changes roles or privileges."},
      {"GRANT SELECT ON t TO PUBLIC", "Changes roles or privileges."},
      {"LOAD 'auto_explain'", "Installs code into the database server."},
      {"CREATE EXTENSION pg_trgm", "Installs code into the database server."},
  };
  for (const Outside& c : outside) {
    const Answer answer = asked("Pg", c.sql, "deny", c.concern, own.database);
    EXPECT_TRUE(answer.is_error) << c.sql;
    EXPECT_EQ(answer.text, denied) << c.sql;
  }
  EXPECT_FALSE(fs::exists(dir / "program"));
  EXPECT_FALSE(fs::exists(dir / "copied"));
  EXPECT_EQ(psql(own, large_objects), objects_before);
  EXPECT_EQ(psql(own, "SELECT count(*) FROM pg_file_settings WHERE name = 'work_mem' AND setting = '77MB'"), Rows{"0"});
  EXPECT_EQ(psql(own, "SELECT count(*) FROM pg_roles WHERE rolname = '" + role + "'"), Rows{"0"});
  EXPECT_EQ(psql(own, "SELECT count(*) FROM information_schema.role_table_grants WHERE table_name = 't' AND "
                      "grantee = 'PUBLIC'"),
            Rows{"0"});
  EXPECT_EQ(psql(own, "SELECT count(*) FROM pg_extension WHERE extname = 'pg_trgm'"), Rows{"0"});

  // Down and up again: the earlier grant is gone.
  for (const char* level : {"readOnly", "readApproveWrites"}) {
    EXPECT_EQ(owner_->ask("setAgentAccess", R"({"connectionId":)" + quoted(id) + R"(,"level":")" + level + R"("})")
                  .error,
              "");
  }
  EXPECT_EQ(asked("Pg", "UPDATE t SET a = 3 WHERE id = 3", "deny").text, denied);
  EXPECT_EQ(psql(own, "SELECT a FROM t WHERE id = 3"), Rows{"0"});

  // A grant on one database does not reach another of the connection.
  EXPECT_FALSE(asked("Pg", "UPDATE t SET a = 4 WHERE id = 4", "allowSession").is_error);
  EXPECT_EQ(asked("Pg/" + other.database, "DELETE FROM t WHERE id <= 10", "deny", {}, other.database).text, denied);
  EXPECT_EQ(psql(other, "SELECT count(*) FROM t"), Rows{"1000"});

  // The estimate of a WHERE in attribute notation calls nothing.
  for (const char* level : {"readOnly", "readApproveWrites"}) {
    EXPECT_EQ(owner_->ask("setAgentAccess", R"({"connectionId":)" + quoted(id) + R"(,"level":")" + level + R"("})")
                  .error,
              "");
  }
  {
    const std::string call =
        mcp_->start("run_write", sql_args("Pg/" + own.database, "DELETE FROM t WHERE t.note_row > 100"));
    const Value request = owner_->waiting();
    EXPECT_EQ(owner_->estimate(request), "unavailable VESK only estimates a WHERE without function calls.");
    EXPECT_EQ(psql(own, "SELECT count(*) FROM notes"), Rows{"0"});
    EXPECT_EQ(owner_->answer(request, "deny"), "ok");
    EXPECT_EQ(mcp_->answer(call).text, denied);
  }

  // Another agent moves the connection to the 5-row database while the
  // owner looks: the count is still of the 1,000 rows the request names.
  {
    const std::string call =
        mcp_->start("run_write", sql_args("Pg/" + other.database, "DELETE FROM t WHERE id > 0"));
    const Value request = owner_->waiting();
    EXPECT_EQ(text_of(member(request, "database")), other.database);
    other_mcp_ = std::make_unique<Mcp>(folder_.data(), folder_.environment(), "e2e-other");
    const Answer moved = other_mcp_->call("run_query", sql_args("Pg/" + own.database, "SELECT count(*) FROM t"));
    EXPECT_FALSE(moved.is_error) << moved.text;
    EXPECT_EQ(owner_->estimate(request), "counted 1000");
    EXPECT_EQ(owner_->answer(request, "deny"), "ok");
    EXPECT_EQ(mcp_->answer(call).text, denied);
  }
  EXPECT_EQ(psql(own, "SELECT count(*) FROM t"), Rows{"5"});
  EXPECT_EQ(psql(other, "SELECT count(*) FROM t"), Rows{"1000"});
}

TEST_F(McpGrants, MySqlOutsideEffectsAskAfterASessionGrant) {
  VESK_REQUIRE_MYSQL(my);
  folder_.set_up_like_the_app();
  const std::string tag = std::to_string(::getpid());
  const std::string table = "mcp_grants_" + tag;
  const std::string user = "vesk_mcp_" + tag;
  mysql(my, "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id int, a int) ENGINE=InnoDB; "
            "INSERT INTO " + table + " VALUES (1, 0), (2, 0);");
  const Rows connections_before = mysql(my, "SELECT @@global.max_connections");
  const fs::path dir = folder_.home() / "outside";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);

  allow(add({"mysql://" + my.user + "@" + my.host + ":" + std::to_string(my.port) + "/" + my.database, "--name",
             "My"},
            my.password),
        "read_approve_writes");
  start_relay();
  // What one call leaves on the session is gone for the next.
  for (const char* sql : {"SELECT LAST_INSERT_ID(42) AS id", "SELECT @vesk_left := 7 AS v"}) {
    const Answer left = mcp_->call("run_query", sql_args("My", sql));
    EXPECT_FALSE(left.is_error) << sql << ": " << left.text;
  }
  const Answer next =
      mcp_->call("run_query", sql_args("My", "SELECT LAST_INSERT_ID() AS id, @vesk_left IS NULL AS gone"));
  EXPECT_FALSE(next.is_error) << next.text;
  EXPECT_NE(next.text.find(R"("rows":[["0","1"]])"), std::string::npos) << next.text;

  EXPECT_FALSE(asked("My", "UPDATE " + table + " SET a = 1 WHERE id = 1", "allowSession").is_error);
  const Answer granted = mcp_->call("run_write", sql_args("My", "UPDATE " + table + " SET a = 2 WHERE id = 2"));
  EXPECT_FALSE(granted.is_error) << granted.text;

  struct Outside {
    std::string sql;
    std::string concern;
  };
  const Outside outside[] = {
      {"SELECT * FROM " + table + " INTO OUTFILE '" + (dir / "out").string() + "'",
       "Reads or writes a file on the database server."},
      {"SELECT a FROM " + table + " LIMIT 1 INTO DUMPFILE '" + (dir / "dump").string() + "'",
       "Reads or writes a file on the database server."},
      {"LOAD DATA INFILE '/etc/hostname' INTO TABLE " + table, "Reads or writes a file on the database server."},
      {"INSTALL PLUGIN vesk_none SONAME 'vesk_none.so'", "Installs code into the database server."},
      {"SET GLOBAL max_connections = 77", "Changes a server setting."},
      {"CREATE USER '" + user + "'@'%'", "Changes roles or privileges."},
      {"GRANT SELECT ON " + my.database + ".* TO '" + user + "'@'%'", "Changes roles or privileges."},
  };
  for (const Outside& c : outside) {
    const Answer answer = asked("My", c.sql, "deny", c.concern);
    EXPECT_EQ(answer.text, denied) << c.sql;
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / "dump"));
  EXPECT_EQ(mysql(my, "SELECT count(*) FROM " + table), Rows{"2"});
  EXPECT_EQ(mysql(my, "SELECT @@global.max_connections"), connections_before);
  EXPECT_EQ(mysql(my, "SELECT count(*) FROM mysql.user WHERE user = '" + user + "'"), Rows{"0"});
  mysql(my, "DROP TABLE " + table);
}

// Rows stored before the masking rules knew these forms hold the secrets in
// clear; an agent's search reads them masked.
TEST_F(McpGrants, HistorySecretsAreMaskedWhenAgentsReadThem) {
  folder_.set_up_like_the_app();
  const fs::path file = folder_.home() / "shop.db";
  sqlite_rows(file, "CREATE TABLE t (a int)");
  const std::string id = add({"sqlite://" + file.string(), "--name", "Shop"});
  allow(id, "read_only");
  const std::vector<std::string> stored = {
      "CHANGE MASTER TO MASTER_HOST='h', MASTER_PASSWORD='clear-master-pw'",
      "CREATE SERVER s FOREIGN DATA WRAPPER w OPTIONS (host 'h', \"password\" 'clear-quoted-pw')",
      "SELECT '{\"user\": \"u\", \"password\": \"clear-json-pw\"}'",
  };
  for (const std::string& sql : stored) {
    std::string literal;
    for (char c : sql) literal += c == '\'' ? std::string("''") : std::string(1, c);
    sqlite_rows(state(), "INSERT INTO history (connection_id, connection_name, env, title, sql, kind, status, "
                         "\"rows\", ms, ran_at) VALUES ('" + id + "', 'Shop', 'dev', '" + literal + "', '" + literal +
                             "', 'read', 'ok', 0, 1, 1700000000000)");
  }
  start_relay();
  const Answer found = mcp_->call("search_history", R"({"connection":"Shop"})");
  EXPECT_FALSE(found.is_error) << found.text;
  for (const char* secret : {"clear-master-pw", "clear-quoted-pw", "clear-json-pw"}) {
    EXPECT_EQ(found.text.find(secret), std::string::npos) << found.text;
  }
  EXPECT_NE(found.text.find("MASTER_PASSWORD='***'"), std::string::npos) << found.text;
  EXPECT_NE(found.text.find("\"password\" '***'"), std::string::npos) << found.text;

  // No level lets an agent call this one, so it is no write to send elsewhere.
  const Answer tokenizer = mcp_->call("run_query", sql_args("Shop", "SELECT fts3_tokenizer('simple')"));
  EXPECT_TRUE(tokenizer.is_error);
  EXPECT_EQ(tokenizer.text, "The function fts3_tokenizer() is not allowed.");
}

}  // namespace
