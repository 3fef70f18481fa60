// The server tools, table tools and object plans over "/ws" on PostgreSQL
// and MariaDB: this app's own sessions marked, a second session's running
// statement cancelled and the session ended, databases with stored labels
// and suggested environments, the schema graph's table limit, and a view
// planned, applied and dropped.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "support/process.h"
#include "support/test_servers.h"

namespace {

using vesk::base::json::Value;
using vesk::test::member;
using vesk::test::ServerSettings;
using vesk::test::text_of;
using vesk::test::UiServerProcess;
using vesk::test::WsRequests;

// Each test gets its own server process and socket, since googletest builds a new fixture per
// test. connect() must run before the other helpers: it fills id_, the saved connection's id that
// requests quote as a string, and conn_, the handle that conn_params() puts bare into the JSON.
class ServerToolsOverSocket : public ::testing::Test {
 protected:
  void TearDown() override { server_.stop(); }

  // Saves the server as "Server" and connects; the connection id and the
  // core handle.
  void connect(const ServerSettings& settings, std::string_view engine) {
    const std::string scheme = engine == "postgres" ? "postgresql" : "mysql";
    // User, password, host and database are pasted in without URL or JSON escaping, so the test
    // settings must hold plain characters that need none.
    const std::string url = scheme + "://" + settings.user + ":" + settings.password + "@" + settings.host + ":" +
                            std::to_string(settings.port) + "/" + settings.database;
    const std::string spec = R"({"engine":")" + std::string(engine) + R"(","host":")" + settings.host +
                             R"(","port":)" + std::to_string(settings.port) + R"(,"user":")" + settings.user +
                             R"(","database":")" + settings.database +
                             R"(","ssl":"prefer","readOnly":false,"tls":{}})";
    auto saved = ws_.ask("saveConnection", R"({"connection":{"name":"Server","env":"dev","spec":)" + spec +
                                               R"(},"password":{"kind":"fromUrl","url":")" + url + R"("}})");
    ASSERT_TRUE(saved.result) << saved.error;
    id_ = text_of(member(member(*saved.result, "connection"), "id"));
    auto connected = ws_.ask("connect", R"({"id":")" + id_ + R"("})");
    ASSERT_TRUE(connected.result) << connected.error;
    conn_ = text_of(member(*connected.result, "conn"));
  }

  // Folds success and refusal into one string, so a test can compare either with a single
  // EXPECT_EQ. A successful object starts with a brace, which is how some steps below tell it from
  // an error.
  std::string answer(std::string_view method, const std::string& request) {
    auto reply = ws_.ask(method, request);
    return reply.result ? text_of(*reply.result) : reply.error;
  }
  // For requests that must succeed. A failed reply is recorded without stopping the test, and a
  // null Value is returned in its place, so a caller that needs a real result checks it itself.
  Value result(std::string_view method, const std::string& request) {
    auto reply = ws_.ask(method, request);
    // The whole reply: its detail names the server's own error.
    EXPECT_TRUE(reply.result) << method << ": " << reply.text;
    return reply.result.value_or(Value());
  }
  // Takes further members without their braces. With conn_ 7, an empty more gives {"conn":7} and
  // "tab":1 gives {"conn":7,"tab":1}.
  std::string conn_params(std::string_view more = {}) const {
    return R"({"conn":)" + conn_ + (more.empty() ? "" : ",") + std::string(more) + "}";
  }

  // The listed session with `id` once its statement contains `running`;
  // null when it never shows within the tries.
  Value session_running(const std::string& id, std::string_view running) {
    // 300 tries with 20 ms between them allow about six seconds plus the requests' own time, well
    // inside the 60 seconds the statement sleeps.
    for (int attempt = 0; attempt < 300; ++attempt) {
      const Value listed = result("processes", conn_params());
      if (!member(listed, "items").is_array()) return Value();
      for (const Value& item : member(listed, "items").as_array()) {
        // The id alone is not enough: the session may be listed before its sleep starts, with the
        // earlier query that printed its id.
        if (text_of(member(item, "id")) == id && text_of(member(item, "query")).find(running) != std::string::npos) {
          return item;
        }
      }
      ::usleep(20000);
    }
    return Value();
  }

  // A statement that sleeps in a session of its own is cancelled, then the
  // session is ended; this app's own session cannot be.
  void cancel_then_end(vesk::test::ChildProcess& client, std::string_view sleep_sql, std::string_view sleeping) {
    // sleep_sql is the query that prints the session's id on one line; sleeping is the statement
    // that sleeps. They go in separately so the id is read before the client is busy.
    client.write_input(std::string(sleep_sql) + "\n");
    const auto own_id = client.read_line();
    ASSERT_TRUE(own_id) << "the second session gave no id";
    const std::string id = *own_id;
    client.write_input(std::string(sleeping) + "\n");
    // 60 is the sleep's argument and does not occur in the id query, so a match means the sleep
    // itself has reached the server.
    const Value item = session_running(id, "60");
    ASSERT_TRUE(item.is_object()) << "session " << id << " never ran its sleep";
    EXPECT_EQ(text_of(member(item, "own")), "false");

    // Cancelling comes first and must leave the session alive, since the next request ends that
    // same session. This works because both clients are started to go on after a failed statement.
    const Value cancelled = result("killProcess", conn_params(R"("id":")" + id + R"(","queryOnly":true)"));
    EXPECT_EQ(text_of(member(cancelled, "note")), "Cancelled the query in session " + id + ".") << text_of(cancelled);
    EXPECT_EQ(text_of(member(cancelled, "done")), "true");
    const Value ended = result("killProcess", conn_params(R"("id":")" + id + R"(","queryOnly":false)"));
    EXPECT_EQ(text_of(member(ended, "note")), "Ended session " + id + ".") << text_of(ended);
    client.close_input();
    client.wait();

    const Value listed = result("processes", conn_params());
    bool own_seen = false;
    for (const Value& row : member(listed, "items").as_array()) {
      if (text_of(member(row, "own")) != "true") continue;
      own_seen = true;
      EXPECT_EQ(answer("killProcess", conn_params(R"("id":")" + text_of(member(row, "id")) + R"(","queryOnly":true)")),
                "refused: That session is the one this app is using, so it cannot be ended from here.");
      break;
    }
    // Without this the loop would pass unnoticed when no row is marked as own.
    EXPECT_TRUE(own_seen) << text_of(listed);
  }

  // Structure and generated SQL of a table and a view; a view planned,
  // applied, read back and dropped.
  void table_tools_and_a_view(const std::string& schema, const std::string& table, const std::string& view) {
    // The fragment ends inside the open name string; each use adds the name and the closing quote.
    const std::string ref = R"("schema":")" + schema + R"(","name":")";
    EXPECT_EQ(text_of(member(result("structure", conn_params(ref + table + R"(")")), "kind")), "table");
    EXPECT_EQ(text_of(member(result("structure", conn_params(ref + view + R"(")")), "kind")), "view");
    EXPECT_NE(answer("generateSql", conn_params(ref + table + R"(","kind":"insert")")).find("INSERT INTO"),
              std::string::npos);
    EXPECT_NE(answer("generateSql", conn_params(ref + view + R"(","kind":"select")")).find("SELECT"),
              std::string::npos);

    const std::string name = view + "_planned";
    const std::string object =
        R"({"schema":")" + schema + R"(","name":")" + name + R"(","kind":"view","identity":"","owner":null})";
    // The SQL names the view and table without a schema. On PostgreSQL they belong in the test's
    // own schema, which the request gives in the object alone, so the later read-back also checks
    // that the view landed there.
    const Value plan = result("planObject", conn_params(R"("change":{"op":"definition","object":)" + object +
                                                        R"(,"sql":"CREATE VIEW )" + name + " AS SELECT * FROM " +
                                                        table + R"("})"));
    // Applying takes the planId from the plan's reply. The create passes with understood false;
    // the drop below is sent with understood true and the view's name typed out.
    const Value applied =
        result("applyObject", conn_params(R"("planId":)" + text_of(member(plan, "planId")) + R"(,"understood":false)"));
    EXPECT_EQ(text_of(member(applied, "error")), "null") << text_of(plan) << text_of(applied);
    EXPECT_NE(text_of(member(result("objectDefinition", conn_params(R"("object":)" + object)), "definition")).find(table),
              std::string::npos);
    const Value drop = result("planObject", conn_params(R"("change":{"op":"drop","object":)" + object + "}"));
    const Value dropped = result("applyObject", conn_params(R"("planId":)" + text_of(member(drop, "planId")) +
                                                            R"(,"understood":true,"typedName":")" + name + R"(")"));
    EXPECT_EQ(text_of(member(dropped, "error")), "null") << text_of(drop) << text_of(dropped);
    // answer() is used because this request has to fail, which result() would record as a test
    // failure.
    EXPECT_EQ(answer("objectDefinition", conn_params(R"("object":)" + object)), "notFound: This object no longer exists");
  }

  // The plan of the second statement, with text above U+FFFF before it.
  void explain_after_wide_text() {
    const std::string sql = "SELECT '\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80' "
                            "AS a;\\nSELECT 2 AS b";
    // The caret counts UTF-16 units: 8 up to and including the quote, 10 for five surrogate pairs,
    // 7 for the rest of the first statement and 1 for the line break put the second statement at
    // 26, so 27 is inside it. Counted in UTF-8 bytes, 27 would still fall among the wide
    // characters.
    const Value plan = result("explain", conn_params(R"("tab":1,"sql":")" + sql + R"(","caret":27,"analyze":false)"));
    EXPECT_EQ(text_of(member(plan, "status")), "plan") << text_of(plan);
    EXPECT_NE(text_of(member(plan, "statement")).find("SELECT 2 AS b"), std::string::npos) << text_of(plan);
  }

  // Declared before ws_, whose initializer asks it for the port; members are built in this order.
  UiServerProcess server_;
  WsRequests ws_{server_.port()};
  std::string id_;
  std::string conn_;
};

vesk::test::ProcessOptions pg_options(const ServerSettings& pg) {
  vesk::test::ProcessOptions options;
  options.env = {{"PGPASSWORD", pg.password}, {"PGSSLROOTCERT", pg.ca_file}, {"PATH", "/usr/bin:/bin"}};
  return options;
}

// A client that goes on after a failed statement.
std::vector<std::string> psql_command(const ServerSettings& pg, std::string_view database) {
  // -X skips the user's psqlrc, and -q with -At prints bare values, so the first line read back
  // from the id query is just the number.
  return {"/usr/bin/psql", "-X", "-q", "-At", "-h", pg.host, "-p", std::to_string(pg.port),
          "-U", pg.user, "-d", std::string(database)};
}

// One-shot SQL for setup and cleanup. psql sends the whole -c string as one request, so its
// statements share a transaction unless they manage their own; a failure shows in the exit code.
void psql(const ServerSettings& pg, const std::string& sql) {
  auto command = psql_command(pg, pg.database);
  command.insert(command.end(), {"-v", "ON_ERROR_STOP=1", "-c", sql});
  const auto ran = vesk::test::run_process(command, pg_options(pg));
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
}

TEST_F(ServerToolsOverSocket, PostgresSessionsDatabasesAndTableTools) {
  VESK_REQUIRE_POSTGRES(pg);
  // The process id keeps the schema and database names apart between test processes; the DROP IF
  // EXISTS statements clear leftovers under a reused id.
  const std::string schema = "tools_e2e_" + std::to_string(::getpid());
  const std::string staging = schema + "_staging";
  psql(pg, "DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema + "; CREATE TABLE " + schema +
               ".items (id int PRIMARY KEY, name text); CREATE VIEW " + schema + ".named AS SELECT name FROM " +
               schema + ".items");
  // PostgreSQL refuses DROP DATABASE and CREATE DATABASE inside a transaction block, so each goes
  // in a psql call of its own.
  psql(pg, "DROP DATABASE IF EXISTS " + staging);
  psql(pg, "CREATE DATABASE " + staging);
  connect(pg, "postgres");

  vesk::test::ChildProcess client(psql_command(pg, pg.database), pg_options(pg));
  cancel_then_end(client, "SELECT pg_backend_pid();", "SELECT pg_sleep(60);");

  // The connection was saved with env dev, so the prod expected below has to come from this label.
  ASSERT_EQ(answer("setDatabaseLabel", R"({"id":")" + id_ + R"(","database":")" + pg.database +
                                           R"(","env":"prod","force":true})").substr(0, 1),
            "{");
  const Value databases = result("databases", conn_params());
  bool own_seen = false;
  bool staging_seen = false;
  for (const Value& item : member(databases, "items").as_array()) {
    const std::string name = text_of(member(item, "name"));
    if (name == pg.database) {
      own_seen = true;
      EXPECT_EQ(text_of(member(item, "env")), "prod") << text_of(item);
      EXPECT_EQ(text_of(member(item, "labelId")), "prod");
      EXPECT_EQ(text_of(member(item, "isDefault")), "true");
      EXPECT_EQ(text_of(member(item, "current")), "true");
    } else if (name == staging) {
      staging_seen = true;
      EXPECT_EQ(text_of(member(item, "envSuggested")), "qa") << text_of(item);
      EXPECT_TRUE(member(item, "labelId").is_null());
      EXPECT_EQ(text_of(member(item, "isDefault")), "false");
    }
  }
  EXPECT_TRUE(own_seen && staging_seen) << text_of(databases);
  EXPECT_FALSE(text_of(member(member(result("serverStats", conn_params()), "stats"), "version")).empty());
  EXPECT_TRUE(member(result("roles", conn_params()), "error").is_null());

  // A query saved on an open database keeps it; one whose database went is
  // redirected, not to the active connection, whose database is now Prod
  // and takes no redirected queries, but to the open database beside it.
  ASSERT_EQ(answer("openDatabase", R"({"id":")" + id_ + R"(","database":")" + staging + R"("})").substr(0, 1), "{");
  const std::string beside = id_ + "@" + staging;
  EXPECT_EQ(answer("savedQueryTarget", R"({"connectionId":")" + beside + R"("})"),
            R"({"connectionId":")" + beside + R"(","redirected":false,"words":""})");
  const Value moved = result("savedQueryTarget", R"({"connectionId":")" + id_ + R"(@gone","activeConnectionId":")" +
                                                     id_ + R"("})");
  EXPECT_EQ(text_of(member(moved, "connectionId")), beside) << text_of(moved);
  EXPECT_EQ(text_of(member(moved, "redirected")), "true");

  table_tools_and_a_view(schema, "items", "named");
  explain_after_wide_text();
  psql(pg, "DROP SCHEMA " + schema + " CASCADE");
  // The app's connection to the staging database is closed before the drop, and WITH (FORCE) ends
  // sessions that may still be on it.
  ASSERT_EQ(answer("closeDatabase", R"({"id":")" + beside + R"(","force":true})").substr(0, 1), "{");
  psql(pg, "DROP DATABASE IF EXISTS " + staging + " WITH (FORCE)");
}

// A schema of more tables than the diagram takes: the first 2000 of the
// catalog's order, cut short.
TEST_F(ServerToolsOverSocket, PostgresSchemaGraphStopsAtItsTableLimit) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::string schema = "graph_e2e_" + std::to_string(::getpid());
  // t1 is created first and refers to itself, which PostgreSQL allows; the other tables refer back
  // to it. 2100 tables pass the limit of 2000 by 100.
  psql(pg, "DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema +
               "; DO $$ BEGIN FOR i IN 1..2100 LOOP EXECUTE format('CREATE TABLE " + schema +
               ".t%s (id int PRIMARY KEY, up int REFERENCES " + schema + ".t1 (id))', i); END LOOP; END $$");
  connect(pg, "postgres");
  const Value graph = result("schemaGraph", conn_params());
  ASSERT_TRUE(member(graph, "tables").is_array());
  EXPECT_EQ(member(graph, "tables").as_array().size(), 2000u);
  EXPECT_EQ(text_of(member(graph, "truncated")), "true");
  // At least, not exactly: the database may hold other tables besides this schema's.
  EXPECT_GE(std::stoul(text_of(member(graph, "totalTables"))), 2100u);
  EXPECT_EQ(text_of(result("schemaGraph", conn_params())), text_of(graph));
  psql(pg, "DROP SCHEMA " + schema + " CASCADE");
}

vesk::test::ProcessOptions my_options(const ServerSettings& my) {
  vesk::test::ProcessOptions options;
  options.env = {{"MYSQL_PWD", my.password}, {"PATH", "/usr/bin:/bin"}};
  return options;
}

// -n flushes after each query, so the id arrives while the client is still running; -N and -B
// leave out headings and table borders. --protocol=TCP matters for the host localhost, where the
// client may otherwise use a Unix socket.
std::vector<std::string> mysql_command(const ServerSettings& my) {
  return {"/usr/bin/mysql", "-n", "-N", "-B", "--force", "--protocol=TCP", "-h", my.host, "-P", std::to_string(my.port),
          "-u", my.user, my.database};
}

void mysql(const ServerSettings& my, const std::string& sql) {
  auto command = mysql_command(my);
  // With --force the client would go on after an error; setup has to stop at the first one and
  // show it in the exit code.
  std::erase(command, std::string("--force"));
  command.insert(command.end(), {"-e", sql});
  const auto ran = vesk::test::run_process(command, my_options(my));
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
}

TEST_F(ServerToolsOverSocket, MariadbSessionsAndTableTools) {
  VESK_REQUIRE_MYSQL(my);
  const std::string table = "tools_e2e_" + std::to_string(::getpid());
  mysql(my, "DROP VIEW IF EXISTS " + table + "_v; DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                " (id int PRIMARY KEY, name text); CREATE VIEW " + table + "_v AS SELECT name FROM " + table);
  connect(my, "mysql");

  vesk::test::ChildProcess client(mysql_command(my), my_options(my));
  cancel_then_end(client, "SELECT CONNECTION_ID();", "SELECT SLEEP(60);");

  // In MariaDB a schema is a database, so the configured database's name serves as the schema.
  table_tools_and_a_view(my.database, table, table + "_v");
  explain_after_wide_text();
  mysql(my, "DROP VIEW " + table + "_v; DROP TABLE " + table);
}

}  // namespace
