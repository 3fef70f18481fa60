// Agents judged by what the server will do, through real "vesk mcp"
// processes relayed to a running app, every outcome read back with the
// database's own client: at read-write only plain row changes, new tables
// and new indexes run unasked, and what else runs asks, also under a
// session grant; a lowered level refuses a waiting request; read only
// reaches no secret or server setting; one huge value is refused by
// SQLite's own limit.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/mcp_owner_relay.h"

namespace {

namespace fs = std::filesystem;
using vesk::base::json::Value;
using vesk::test::member;
using vesk::test::sqlite_rows;
using vesk::test::text_of;
using vesk::test::mcp::Answer;
using vesk::test::mcp::holds;
using vesk::test::mcp::Rows;

// Plays both sides of an agent's request: mcp_ sends the tool calls, owner_ sees what waits and
// answers it. A test seeds a database with its own client, adds it to the app, sets the agents'
// level and only then starts the relay. Statements either have to run with nobody asked, or have
// to wait and be denied. The database is then read directly, because an answer alone does not
// prove that nothing ran. The seeds are chosen so that a statement that slipped through changes a
// sum, a count or a setting.
constexpr std::string_view denied = "The owner denied this.";
// Compared in full by the PostgreSQL and the MySQL test, so both engines must refuse with the same
// words.
const std::string secrets_refused =
    "This reads credentials or the server's configuration, which agents read only through run_write, where the "
    "owner decides.";

// Adds to the relay fixture a way to change the level while agents are connected, and the two
// checks that the engine tests share.
class McpAgentEffects : public vesk::test::mcp::McpRelayTest {
 protected:
  // Takes the level words of the app's own request, such as readOnly, while allow() is given words
  // such as read_only's sibling read_write. An empty error means the change was accepted.
  void set_level(const std::string& id, const std::string& level) {
    EXPECT_EQ(owner_->ask("setAgentAccess", R"({"connectionId":)" + quoted(id) + R"(,"level":")" + level + R"("})")
                  .error,
              "");
  }

  // Each statement asks with "cannot determine all effects" among its
  // concerns and is denied.
  void each_asks_and_is_denied(const std::string& connection, const std::vector<std::string>& statements) {
    // One statement at a time: each request is answered before the next call starts, so waiting()
    // returns the request of this statement.
    for (const std::string& sql : statements) {
      // Started without waiting for its answer, which comes only after the owner's decision
      // further down. Waiting here would block the test.
      const std::string call = mcp_->start("run_write", sql_args(connection, sql));
      const Value request = owner_->waiting();
      bool named = false;
      for (const Value& concern : member(request, "queryConcerns").as_array()) {
        const std::string line = text_of(concern);
        // Either opening counts, and one such line among the concerns is enough.
        named = named || line.starts_with("VESK cannot determine all effects of") ||
                line.starts_with("The statement reaches");
      }
      // An expectation, not an assertion: after a mismatch the request is still denied and does
      // not stay in the way of the next statement.
      EXPECT_TRUE(named) << sql << ": " << vesk::base::json::to_string(member(request, "queryConcerns"));
      EXPECT_EQ(owner_->answer(request, "deny"), "ok");
      EXPECT_EQ(mcp_->answer(call).text, denied) << sql;
    }
  }

  // Nobody answers for the owner here, so a statement passes only if it comes back without a
  // decision.
  void runs_unasked(const std::string& connection, const std::vector<std::string>& statements) {
    for (const std::string& sql : statements) {
      const Answer ran = mcp_->call("run_write", sql_args(connection, sql));
      EXPECT_FALSE(ran.is_error) << sql << ": " << ran.text;
    }
  }
};

// One database goes through read-write, a session grant, single approvals and read only. Each
// stage builds on the rows the earlier ones left, so moving a stage changes the expected sums.
TEST_F(McpAgentEffects, PostgresRunsUnaskedOnlyWhatItCanName) {
  VESK_REQUIRE_POSTGRES(pg);
  folder_.set_up_like_the_app();
  const std::string tag = std::to_string(::getpid());
  // A database of its own lets the checks below count policies and read the sequence without
  // meeting another test's objects.
  const auto own = own_database(pg, "vesk_mcp_effects_" + tag);
  // Both big tables sum to 5050 and the sequence stands at 50, so any change shows. bump() writes
  // to rw_up and is reached only through a default or a call. reset_s() is declared IMMUTABLE yet
  // moves the sequence, so its declaration proves nothing. quiet() only computes.
  psql(own,
       "CREATE TABLE rw_a (id int PRIMARY KEY, a int); INSERT INTO rw_a SELECT g, g FROM generate_series(1, 100) g;"
       "CREATE TABLE rw_up (id int PRIMARY KEY, a int); INSERT INTO rw_up SELECT g, g FROM generate_series(1, 100) g;"
       "CREATE SEQUENCE s START 50; SELECT nextval('s');"
       "SELECT lo_create(4242);"
       "CREATE FUNCTION quiet(x int) RETURNS int LANGUAGE sql AS $$ SELECT x + 1 $$;"
       "CREATE VIEW creds AS SELECT rolname AS who, rolpassword AS pw FROM pg_authid;"
       "CREATE FUNCTION bump() RETURNS int LANGUAGE plpgsql AS $$ BEGIN UPDATE rw_up SET a = 0; RETURN 1; END $$;"
       "CREATE FUNCTION reset_s() RETURNS bigint LANGUAGE sql IMMUTABLE AS $$ SELECT setval('s', 1) $$;"
       "CREATE TABLE rw_d (id int, a int DEFAULT bump());"
       "CREATE TABLE rw_c (id int CHECK (reset_s() > 0));");
  const std::string id = add({pg_url(own), "--name", "Pg"}, own.password);
  allow(id, "read_write");
  start_relay();

  // Row 101 comes and goes. Row 102 stays with a = 2 from quiet(1), which is why the later sums
  // stop at id 100.
  runs_unasked("Pg", {"INSERT INTO rw_a VALUES (101, 0)", "UPDATE rw_a SET a = 7 WHERE id = 101",
                      "DELETE FROM rw_a WHERE id = 101", "INSERT INTO rw_a VALUES (102, quiet(1))",
                      "CREATE TABLE made (id int PRIMARY KEY, b text DEFAULT 'x')", "CREATE INDEX made_b ON made (b)",
                      "CREATE UNIQUE INDEX rw_a_a ON rw_a (a, id)"});
  const Answer read = mcp_->call("run_query", sql_args("Pg", "SELECT random() < 2, pg_total_relation_size('rw_a') > 0"));
  EXPECT_FALSE(read.is_error) << read.text;
  const Answer roles = mcp_->call("run_query", sql_args("Pg", "SELECT rolname FROM pg_roles LIMIT 1"));
  EXPECT_FALSE(roles.is_error) << roles.text;

  // The first and the last entry are used again by position further down, so a new statement
  // belongs between them.
  const std::vector<std::string> unnamed = {
      "ALTER TABLE rw_a ALTER COLUMN a TYPE int USING 0",
      "INSERT INTO rw_up SELECT id, 0 FROM rw_up ON CONFLICT (id) DO UPDATE SET a = excluded.a",
      "SELECT lo_unlink(oid) FROM pg_largeobject_metadata",
      "ALTER SEQUENCE s RESTART WITH 1",
      "ALTER TABLE rw_a SET UNLOGGED",
      "CREATE POLICY p ON rw_a USING (true)",
      // What the server runs for a plain write, found in the catalog.
      "INSERT INTO rw_a VALUES (104, bump())",
      "INSERT INTO rw_d (id) VALUES (1)",
      "INSERT INTO rw_c VALUES (1)",
      "UPDATE rw_a SET a = reset_s() WHERE id = 5",
      "INSERT INTO rw_a VALUES (103, setval('s', 1))",
  };
  each_asks_and_is_denied("Pg", unnamed);
  // In order: both sums, the large object still there, the sequence at 50, rw_a still permanent,
  // no policy, no row 103. The ALTER with USING 0 would have made the first sum 0, bump() the
  // second, and setval would have turned 50 into 1.
  EXPECT_EQ(psql(own, "SELECT (SELECT sum(a) FROM rw_a WHERE id <= 100) || ' ' || (SELECT sum(a) FROM rw_up) || ' ' "
                      "|| (SELECT count(*) FROM pg_largeobject_metadata WHERE oid = 4242) || ' ' || "
                      "(SELECT last_value FROM s) || ' ' || (SELECT relpersistence::text FROM pg_class WHERE relname = "
                      "'rw_a') || ' ' || (SELECT count(*) FROM pg_policy) || ' ' || (SELECT count(*) FROM rw_a "
                      "WHERE id = 103)"),
            Rows{"5050 5050 1 50 p 0 0"});
  EXPECT_EQ(psql(own, "SELECT (SELECT count(*) FROM rw_d) + (SELECT count(*) FROM rw_c) + (SELECT count(*) FROM rw_a "
                      "WHERE id = 104)"),
            Rows{"0"});

  // A session grant on a plain write covers none of them.
  set_level(id, "readApproveWrites");
  // The owner's answer to this UPDATE grants the session, so the next one, which differs only in
  // its value, must run without asking.
  EXPECT_FALSE(asked("Pg", "UPDATE rw_a SET a = 1 WHERE id = 3", "allowSession").is_error);
  const Answer granted = mcp_->call("run_write", sql_args("Pg", "UPDATE rw_a SET a = 2 WHERE id = 3"));
  EXPECT_FALSE(granted.is_error) << granted.text;
  each_asks_and_is_denied("Pg", {unnamed[0], "INSERT INTO rw_d (id) VALUES (1)", unnamed.back()});
  // Row 3 went from 3 to 1 by approval and to 2 under the grant: 5050 - 3 + 2 = 5049. It would be
  // 5048 if only the first had run.
  EXPECT_EQ(psql(own, "SELECT (SELECT sum(a) FROM rw_a WHERE id <= 100) || ' ' || (SELECT count(*) FROM rw_d)"),
            Rows{"5049 0"});

  // Allowed when asked, it runs.
  const Answer allowed = asked("Pg", unnamed.back(), "allow");
  EXPECT_FALSE(allowed.is_error) << allowed.text;
  // The concern names bump(), which the statement itself does not mention: it is reached through
  // the default of rw_d.a.
  const Answer defaulted =
      asked("Pg", "INSERT INTO rw_d (id) VALUES (2)", "allow", "VESK cannot determine all effects of public.bump().");
  EXPECT_FALSE(defaulted.is_error) << defaulted.text;
  // The approved insert added one row, and its default really ran bump(), which took the sum of
  // rw_up from 5050 to 0.
  EXPECT_EQ(psql(own, "SELECT (SELECT count(*) FROM rw_d) || ' ' || (SELECT sum(a) FROM rw_up)"), Rows{"1 0"});
  EXPECT_EQ(psql(own, "SELECT (SELECT last_value FROM s) || ' ' || (SELECT count(*) FROM rw_a WHERE id = 103)"),
            Rows{"1 1"});

  // At read only: what reads a relation named as text, secret columns
  // through views, and the server's configuration.
  set_level(id, "readOnly");
  // Three routes to the same refusal: a relation handed to table_to_xml as an argument, catalog
  // columns that hold connection options, and settings read by SHOW, pg_settings or
  // current_setting.
  for (const std::string sql :
       {"SELECT unnest(xpath('//rolpassword/text()', table_to_xml('pg_authid', true, false, '')))",
        "SELECT table_to_xml(1260, true, false, '')", "SELECT umoptions FROM pg_user_mappings",
        "SELECT subconninfo FROM pg_subscription", "SHOW data_directory",
        "SELECT setting FROM pg_settings WHERE name = 'hba_file'", "SELECT current_setting('config_file')"}) {
    const Answer refused = mcp_->call("run_query", sql_args("Pg", sql));
    EXPECT_TRUE(refused.is_error) << sql;
    EXPECT_EQ(refused.text, secrets_refused) << sql;
  }
  // The same function as in the last refused statement, so it is the setting's name that decides,
  // not the call.
  const Answer ordinary = mcp_->call("run_query", sql_args("Pg", "SELECT current_setting('work_mem') <> ''"));
  EXPECT_FALSE(ordinary.is_error) << ordinary.text;
  // Through a view, by column: the server's own views that scan pg_authid
  // without its password keep answering, as does a function that reads.
  for (const std::string sql : {"SELECT * FROM creds", "SELECT who FROM creds WHERE pw IS NOT NULL"}) {
    const Answer refused = mcp_->call("run_query", sql_args("Pg", sql));
    EXPECT_TRUE(refused.is_error) << sql;
    // The queries say only creds and pw. Naming the catalog column shows that the view was
    // followed to its source, also where pw appears only in the WHERE.
    EXPECT_NE(refused.text.find("pg_authid.rolpassword"), std::string::npos) << sql << ": " << refused.text;
  }
  // `who` comes from the same view that was just refused, so the columns a query uses decide, not
  // the view as a whole.
  for (const std::string sql : {"SELECT * FROM pg_roles", "SELECT * FROM pg_user", "SELECT who FROM creds",
                                "SELECT * FROM information_schema.schemata", "SELECT quiet(a) FROM rw_a LIMIT 1"}) {
    const Answer answered = mcp_->call("run_query", sql_args("Pg", sql));
    EXPECT_FALSE(answered.is_error) << sql << ": " << answered.text;
  }
}

// The owner lowers the level while a write waits: the request is refused
// then, and an answer after it runs nothing.
TEST_F(McpAgentEffects, ALoweredLevelRefusesTheWaitingRequest) {
  folder_.set_up_like_the_app();
  const fs::path file = folder_.home() / "shop.db";
  sqlite_rows(file, "CREATE TABLE t (id int, a int); INSERT INTO t VALUES (3, 0);");
  const std::string id = add({"sqlite://" + file.string(), "--name", "Shop"});
  // At this level even a plain UPDATE waits for the owner, which the test needs in order to have a
  // request pending.
  allow(id, "read_approve_writes");
  start_relay();
  const std::string call = mcp_->start("run_write", sql_args("Shop", "UPDATE t SET a = 5 WHERE id = 3"));
  // The request must be seen waiting before the level drops; otherwise the UPDATE might only meet
  // the new level on arrival.
  const Value request = owner_->waiting();
  set_level(id, "readOnly");
  // This answer arrives although the owner has not decided on the request: the change of level
  // alone ends the wait.
  EXPECT_EQ(mcp_->answer(call).text,
            "The owner changed this connection's access for agents while this waited for an answer, so VESK did not "
            "run it. Send it again if it is still needed.");
  EXPECT_NE(owner_->answer(request, "allow"), "ok");
  // The seeded 0 is still there, so neither the waiting call nor the late "allow" ran the UPDATE.
  EXPECT_EQ(sqlite_rows(file, "SELECT a FROM t"), Rows{"0"});
}

TEST_F(McpAgentEffects, SqliteRunsUnaskedOnlyWhatItCanName) {
  folder_.set_up_like_the_app();
  const fs::path file = folder_.home() / "shop.db";
  // r replaces on a key conflict by its own definition. The trigger on logged empties t, while the
  // one on checked can only abort the insert and changes no rows.
  sqlite_rows(file,
              "CREATE TABLE t (id INTEGER PRIMARY KEY, a int); INSERT INTO t VALUES (1, 1), (2, 2);"
              "CREATE TABLE r (id INTEGER PRIMARY KEY ON CONFLICT REPLACE, a int); INSERT INTO r VALUES (1, 1);"
              "CREATE TABLE logged (id int); CREATE TABLE log (id int);"
              "CREATE TRIGGER logging AFTER INSERT ON logged BEGIN DELETE FROM t; END;"
              "CREATE TABLE checked (a int);"
              "CREATE TRIGGER checking BEFORE INSERT ON checked BEGIN SELECT RAISE(ABORT, 'no') WHERE new.a < 0; END;");
  const std::string id = add({"sqlite://" + file.string(), "--name", "Shop"});
  allow(id, "read_write");
  start_relay();
  // The insert into checked passes although a trigger fires, since that trigger writes nothing. A
  // DELETE on r passes too, because ON CONFLICT plays no part in a delete.
  runs_unasked("Shop", {"INSERT INTO t VALUES (3, 3)", "CREATE TABLE n (id int)", "CREATE INDEX t_a ON t (a)",
                        "INSERT INTO checked VALUES (1)", "DELETE FROM r WHERE id = 5"});
  // The table's own ON CONFLICT REPLACE, and a trigger, change rows the
  // plain statement does not name.
  each_asks_and_is_denied("Shop", {"INSERT OR REPLACE INTO t SELECT id, 99 FROM t", "PRAGMA journal_mode = WAL",
                                   "PRAGMA user_version = 42", "UPDATE OR REPLACE t SET id = 1 WHERE id = 2",
                                   "INSERT INTO r VALUES (1, 99)", "UPDATE r SET a = 99 WHERE id = 1",
                                   "INSERT INTO logged VALUES (1)"});
  // 1 + 2 + 3, with the row just inserted. The OR REPLACE insert would have made it 297, and the
  // UPDATE OR REPLACE would have removed row 1 and left 5.
  EXPECT_EQ(sqlite_rows(file, "SELECT sum(a) FROM t"), Rows{"6"});
  EXPECT_EQ(sqlite_rows(file, "SELECT (SELECT group_concat(a) FROM r) || ' ' || (SELECT count(*) FROM logged)"),
            Rows{"1 0"});
  EXPECT_EQ(sqlite_rows(file, "PRAGMA user_version"), Rows{"0"});
  EXPECT_EQ(sqlite_rows(file, "PRAGMA journal_mode"), Rows{"delete"});

  // One value past the agents' length limit is refused by SQLite itself.
  set_level(id, "readOnly");
  // The value is below SQLite's default length limit of 1,000,000,000 bytes, so only a lower limit
  // on the agent's connection can refuse it.
  const Answer big = mcp_->call("run_query", sql_args("Shop", "SELECT zeroblob(900000000) AS big"));
  EXPECT_TRUE(big.is_error);
  EXPECT_NE(big.text.find("too big"), std::string::npos) << big.text;
}

TEST_F(McpAgentEffects, MySqlRunsUnaskedOnlyWhatItCanName) {
  VESK_REQUIRE_MYSQL(my);
  folder_.set_up_like_the_app();
  const std::string tag = std::to_string(::getpid());
  // These tables and functions live in the shared test database, so each name carries the process
  // id.
  const std::string t = "mcp_fx_" + tag;
  const std::string f = "mcp_fx_fn_" + tag;
  const std::string fset = "mcp_fx_set_" + tag;
  const std::string other = "mcp_fx_u_" + tag;
  const std::string watched = "mcp_fx_tt_" + tag;
  const std::string fw = "mcp_fx_fw_" + tag;
  // The delimiter changes because the next two function bodies contain semicolons. fset and fw are
  // declared as not writing, yet one sets a global and the other updates a table. fset assigns
  // max_connections its current value, so running it would change nothing on the server.
  mysql(my, "DROP TABLE IF EXISTS " + t + ", " + other + ", " + watched + "; DROP FUNCTION IF EXISTS " + f +
                "; DROP FUNCTION IF EXISTS " + fset + "; DROP FUNCTION IF EXISTS " + fw + "; CREATE TABLE " + t +
                " (id int PRIMARY KEY, a int) ENGINE=InnoDB; INSERT INTO " + t + " VALUES (1, 1), (2, 2); CREATE TABLE " +
                other + " (a int) ENGINE=InnoDB; INSERT INTO " + other + " VALUES (1); CREATE TABLE " + watched +
                " (id int) ENGINE=InnoDB; CREATE FUNCTION " + f + "() RETURNS INT DETERMINISTIC NO SQL RETURN 1;\n"
                "DELIMITER //\nCREATE FUNCTION " + fset + "() RETURNS INT DETERMINISTIC NO SQL BEGIN SET GLOBAL "
                "max_connections = @@GLOBAL.max_connections; RETURN 1; END//\nCREATE FUNCTION " + fw +
                "() RETURNS INT DETERMINISTIC READS SQL DATA BEGIN UPDATE " + other + " SET a = 0; RETURN 1; END//\n"
                "CREATE TRIGGER mcp_fx_trg_" + tag + " BEFORE INSERT ON " + watched + " FOR EACH ROW UPDATE " + other +
                " SET a = 0//");
  const std::string id = add({"mysql://" + my.user + "@" + my.host + ":" + std::to_string(my.port) + "/" + my.database,
                              "--name", "My"},
                             my.password);
  allow(id, "read_write");
  start_relay();
  // Leaves t with the values 1, 2, 4 and 1, the last one returned by the function f: a sum of 8
  // for the check below.
  runs_unasked("My", {"INSERT INTO " + t + " VALUES (3, 3)", "UPDATE " + t + " SET a = 4 WHERE id = 3",
                      "INSERT INTO " + t + " VALUES (5, " + f + "())"});
  each_asks_and_is_denied("My", {"CREATE OR REPLACE TABLE " + t + " (id int)", "REPLACE INTO " + t + " SELECT id, 0 FROM " + t,
                                 "INSERT INTO " + t + " VALUES (1, 0) ON DUPLICATE KEY UPDATE a = 0",
                                 "ALTER TABLE " + t + " ENGINE=MEMORY",
                                 // What the server runs for a plain write: a
                                 // function that writes, a table's trigger.
                                 "INSERT INTO " + t + " VALUES (9, " + fw + "())", "INSERT INTO " + watched + " VALUES (1)"});
  // 8 + 1 * 100 + 0 * 1000 = 108. If fw() or the trigger had run, the 100 would be gone, and a row
  // in the watched table would add 1000.
  EXPECT_EQ(mysql(my, "SELECT (SELECT sum(a) FROM " + t + ") + (SELECT sum(a) FROM " + other + ") * 100 + (SELECT "
                      "count(*) FROM " + watched + ") * 1000"),
            Rows{"108"});

  // Read only, an owner's function runs only when its body only reads:
  // what it declares is no evidence, and no read-only transaction stops a
  // global setting.
  set_level(id, "readOnly");
  // The function is declared NO SQL, so only a look at its body can give the refusal that names
  // the global setting.
  const Answer called = mcp_->call("run_query", sql_args("My", "SELECT " + fset + "()"));
  EXPECT_TRUE(called.is_error);
  EXPECT_NE(called.text.find("sets GLOBAL max_connections"), std::string::npos) << called.text;
  const Answer reading = mcp_->call("run_query", sql_args("My", "SELECT " + f + "()"));
  EXPECT_FALSE(reading.is_error) << reading.text;
  const Answer plain = mcp_->call("run_query", sql_args("My", "SELECT now() IS NOT NULL, count(*) FROM " + t));
  EXPECT_FALSE(plain.is_error) << plain.text;

  // The server's own schema is left out of database lists, yet it is
  // there: a read on it is judged for what it reads.
  const auto on_mysql = [](const std::string& sql) {
    // The schema is chosen by the request's "database" member, so the statements can name its
    // tables without a prefix.
    return R"({"connection":"My","database":"mysql","sql":)" + quoted(sql) + R"(,"reason":"e2e"})";
  };
  const Answer privileges = mcp_->call("run_query", on_mysql("SELECT Priv FROM global_priv"));
  EXPECT_TRUE(privileges.is_error);
  EXPECT_EQ(privileges.text, secrets_refused);
  // Shows that the session really is in the mysql schema, so the refusal before it was a judgement
  // on the table and not a failure to get there.
  const Answer where = mcp_->call("run_query", on_mysql("SELECT DATABASE()"));
  EXPECT_FALSE(where.is_error) << where.text;
  EXPECT_NE(where.text.find("mysql"), std::string::npos) << where.text;
  // The trigger is not dropped by name: it goes with the table it is attached to.
  mysql(my, "DROP TABLE " + t + ", " + other + ", " + watched + "; DROP FUNCTION " + f + "; DROP FUNCTION " + fset +
                "; DROP FUNCTION " + fw);
}

}  // namespace
