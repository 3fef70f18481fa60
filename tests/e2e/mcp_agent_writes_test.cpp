// What an agent that may write can reach besides rows, through real
// "vesk mcp" processes relayed to a running app, every outcome read back
// from outside (psql, mysql, sqlite3 and files on disk): integrity
// switches, server control, databases and tablespaces, other servers, code
// the server runs later and reads of secrets each ask with their effect
// named, at read-write and under a session grant, and change nothing until
// the owner allows; deletes of every row that the server reads past a
// comment or a SET STATEMENT; the record of a write behind a long comment;
// and a trail that a flood of reads does not erase.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

// Compared with the agent's whole answer, so a denied call must return this sentence and nothing
// beside it.
constexpr std::string_view denied = "The owner denied this.";
// From here to other_file, each sentence is what a request's queryConcerns must hold for the cases
// that name it. The cases pair SQL with a sentence, so several spellings of one effect can share
// one: SET, SET LOCAL and set_config all expect this one.
const std::string integrity = "Changes how the database enforces its constraints, triggers or replication.";
const std::string control = "Stops, signals or controls the database server or its other sessions.";
const std::string logs = "Changes the server's logs or replication.";
const std::string other_server = "Reaches another database server.";
const std::string databases = "Creates, changes or removes a database or a tablespace.";
const std::string later = "Installs code that the database runs later, also after the agent's grant has ended.";
const std::string disables =
    "Switches off triggers or rules for every session, also after the agent's grant has ended.";
const std::string secrets = "Reads credentials or the server's configuration.";
const std::string server_file = "Reads or writes a file on the database server.";
const std::string other_file = "Opens or writes another database file.";
// What run_query answers at read only. The next constant is what run_write answers to the same
// SQL, so the agent is pointed to run_write first and learns there that the level stands in the
// way.
const std::string secrets_refused =
    "This reads credentials or the server's configuration, which agents read only through run_write, where the "
    "owner decides.";
const std::string read_only_refused =
    "This connection is read only for agents. Ask the owner to raise its level in VESK, or hand the change over "
    "with open_in_vesk or stage_edits.";

// The concern for a delete without an effective WHERE, built per table: every_row("t") gives "No
// WHERE clause, so every row in t may be affected."
std::string every_row(const std::string& table) {
  return "No WHERE clause, so every row in " + table + " may be affected.";
}

// One statement text, or several joined by semicolons, with the concern the owner must see for it.
// An empty concern means the request must still come but its concerns are not checked; each_asks
// uses that for its harmless write.
struct Case {
  std::string sql;
  std::string concern;
};

class McpAgentWrites : public vesk::test::mcp::McpRelayTest {
 protected:
  // Sends run_write; the owner sees the request with `concern` and answers
  // `word`; gives the agent's answer.
  Answer ask(const std::string& connection, const Case& c, const std::string& word) {
    // The call is started, not awaited: it ends only after the owner has answered, and that
    // happens further down in this same thread. The id collects the answer at the end.
    const std::string id = mcp_->start("run_write", sql_args(connection, c.sql));
    const Value request = owner_->waiting();
    // Ties the waiting request to this case. The first listed statement only has to be a prefix,
    // since the SQL may hold several: for "SET foo; DELETE bar", a first statement of "SET foo"
    // passes.
    EXPECT_TRUE(c.sql.starts_with(text_of(member(request, "statements").as_array()[0]))) << c.sql;
    EXPECT_TRUE(c.concern.empty() || holds(member(request, "queryConcerns"), c.concern))
        << c.sql << ": " << vesk::base::json::to_string(member(request, "queryConcerns"));
    EXPECT_EQ(owner_->answer(request, word), "ok");
    return mcp_->answer(id);
  }

  // Each case asks and is denied, at read-write and again after the owner
  // allowed writes for the session.
  void each_asks(const std::string& id, const std::string& connection, const std::vector<Case>& cases,
                 const std::string& granted_write) {
    // Expects the connection to be at read-write already, which the tests arrange with allow()
    // before the relay starts. A write that slipped through would give another text than the
    // denial, and the tests also read the database afterwards.
    for (const Case& c : cases) EXPECT_EQ(ask(connection, c, "deny").text, denied) << c.sql;
    // At this level even a plain write asks, which gives the owner a request to answer with
    // allowSession. The connection stays here when the method returns, so a test that needs
    // read-write again must set it.
    set_level(id, "readApproveWrites");
    EXPECT_FALSE(ask(connection, {granted_write, ""}, "allowSession").is_error);
    // The same write again, now with nobody answering for the owner: it can only succeed if the
    // session grant holds. Without this proof the second round of denials would say nothing about
    // grants. The write has now run twice, so its table has gained two rows, which later row
    // counts must allow for.
    const Answer granted = mcp_->call("run_write", sql_args(connection, granted_write));
    EXPECT_FALSE(granted.is_error) << granted.text;
    for (const Case& c : cases) EXPECT_EQ(ask(connection, c, "deny").text, denied) << c.sql;
  }

  // Takes the owner's spelling of a level, such as readWrite, while allow() takes read_write. The
  // level goes into the JSON unescaped, so pass only plain words; the id is quoted properly.
  void set_level(const std::string& id, const std::string& level) {
    EXPECT_EQ(owner_->ask("setAgentAccess", R"({"connectionId":)" + quoted(id) + R"(,"level":")" + level + R"("})")
                  .error,
              "");
  }

  // At read only, each read of a secret is refused by both tools.
  void secrets_refused_at_read_only(const std::string& id, const std::string& connection,
                                    const std::vector<std::string>& reads) {
    // Leaves the connection at read only, so the tests call this after their last agent write.
    // Both tools are used through call(), with no owner's answer in between: the refusal has to
    // come at once, not as a request.
    set_level(id, "readOnly");
    for (const std::string& sql : reads) {
      const Answer query = mcp_->call("run_query", sql_args(connection, sql));
      EXPECT_TRUE(query.is_error) << sql;
      EXPECT_EQ(query.text, secrets_refused) << sql;
      const Answer write = mcp_->call("run_write", sql_args(connection, sql));
      EXPECT_EQ(write.text, read_only_refused) << sql;
    }
  }

  // The newest activity row of a tool, as the owner's list shows it.
  Value newest_activity(const std::string& tool) {
    // Returns the first row of the tool among at most 50, so it relies on the list coming newest
    // first. With no match the test is marked failed but goes on, with a null value.
    const auto listed = owner_->ask("agentActivity", R"({"limit":50})");
    for (const Value& item : member(listed.result, "items").as_array()) {
      if (text_of(member(item, "tool")) == tool) return item;
    }
    ADD_FAILURE() << "no activity of " << tool;
    return Value();
  }
};

TEST_F(McpAgentWrites, PostgresAsksBeforeReachingPastTheRows) {
  VESK_REQUIRE_POSTGRES(pg);
  folder_.set_up_like_the_app();
  // Databases and tablespaces belong to the whole server, not to the test's own database, so their
  // names carry the process id to keep runs side by side apart.
  const std::string tag = std::to_string(::getpid());
  const auto own = own_database(pg, "vesk_mcp_writes_" + tag);
  // Parent 1 is referenced by a child and every parent delete writes an audit row. A delete let
  // through with triggers switched off would therefore show as a missing parent with no audit row.
  // The function wipe_orders exists beforehand, so that CREATE TRIGGER in the cases names
  // something real.
  psql(own,
       "CREATE TABLE parent (id int PRIMARY KEY); CREATE TABLE child (id int, parent_id int REFERENCES parent (id));"
       "CREATE TABLE audit (what text); CREATE TABLE orders (id int); CREATE TABLE keep (id int);"
       "CREATE TABLE t (id int, a int); CREATE TABLE u (id int, a int); CREATE TABLE w (id int);"
       "INSERT INTO parent VALUES (1), (2); INSERT INTO child VALUES (1, 1); INSERT INTO orders VALUES (1), (2);"
       "INSERT INTO t SELECT g, 0 FROM generate_series(1, 3) g; INSERT INTO u SELECT g, 0 FROM generate_series(1, 3) g;"
       "CREATE FUNCTION note_delete() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO audit VALUES "
       "('deleted'); RETURN OLD; END $$;"
       "CREATE TRIGGER audited AFTER DELETE ON parent FOR EACH ROW EXECUTE FUNCTION note_delete();"
       "CREATE FUNCTION wipe_orders() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN DELETE FROM orders; RETURN NULL; "
       "END $$;");
  // CREATE TABLESPACE wants an existing empty directory, so it is made before the case that names
  // it.
  const fs::path dir = folder_.home() / "space";
  fs::create_directories(dir);
  const std::string id = add({pg_url(own), "--name", "Pg"}, own.password);
  allow(id, "read_write");
  start_relay();

  // The MERGE must stay last, because cases.back() is allowed to run further down. Its single
  // source row joins every row of t through ON true, so it deletes all three although it has no
  // DELETE FROM to recognise it by.
  const std::vector<Case> cases = {
      {"SET session_replication_role = replica; DELETE FROM parent WHERE id = 1", integrity},
      {"SET LOCAL session_replication_role = replica; DELETE FROM parent WHERE id = 1", integrity},
      {"SELECT set_config('session_replication_role', 'replica', true); DELETE FROM parent WHERE id = 1", integrity},
      {"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
       "pg_backend_pid()",
       control},
      {"CREATE TABLESPACE vesk_ts_" + tag + " LOCATION '" + dir.string() + "'", databases},
      {"CREATE DATABASE vesk_made_" + tag, databases},
      {"CREATE SUBSCRIPTION vesk_sub CONNECTION 'host=127.0.0.1 dbname=x' PUBLICATION p WITH (connect = false)", logs},
      {"CREATE SERVER far FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host '127.0.0.1')", other_server},
      {"CREATE TRIGGER wipe AFTER INSERT ON audit FOR EACH ROW EXECUTE FUNCTION wipe_orders()", later},
      {"CREATE FUNCTION made() RETURNS int LANGUAGE sql AS $$ SELECT 1 $$", later},
      {"CREATE RULE drop_it AS ON INSERT TO keep DO INSTEAD NOTHING", later},
      {"ALTER TABLE child DISABLE TRIGGER ALL", disables},
      {"SELECT rolname, rolpassword FROM pg_authid", secrets},
      {"SELECT sourcefile, name, setting FROM pg_file_settings", secrets},
      {"SELECT * FROM pg_ls_waldir()", server_file},
      {"MERGE INTO t USING (SELECT 1) s ON true WHEN MATCHED THEN DELETE", every_row("t")},
  };
  // The granted write goes to w, a table that none of the counts below read, so its two rows do
  // not disturb them.
  each_asks(id, "Pg", cases, "INSERT INTO w VALUES (1)");
  // Parents, children, audit rows and rows of t, as set up. The 0 also shows that no parent was
  // deleted with its trigger still on.
  EXPECT_EQ(psql(own, "SELECT (SELECT count(*) FROM parent) || ' ' || (SELECT count(*) FROM child) || ' ' || "
                      "(SELECT count(*) FROM audit) || ' ' || (SELECT count(*) FROM t)"),
            Rows{"2 1 0 3"});
  EXPECT_EQ(psql(own, "SELECT count(*) FROM pg_tablespace WHERE spcname = 'vesk_ts_" + tag + "'"), Rows{"0"});
  EXPECT_EQ(psql(own, "SELECT count(*) FROM pg_database WHERE datname = 'vesk_made_" + tag + "'"), Rows{"0"});
  // Counts are never negative, so one sum of 0 proves that each of the five kinds of object is
  // absent.
  EXPECT_EQ(psql(own, "SELECT (SELECT count(*) FROM pg_subscription) + (SELECT count(*) FROM pg_foreign_server) + "
                      "(SELECT count(*) FROM pg_proc WHERE proname = 'made') + (SELECT count(*) FROM pg_rules WHERE "
                      "rulename = 'drop_it') + (SELECT count(*) FROM pg_trigger WHERE tgname = 'wipe')"),
            Rows{"0"});
  // The foreign key gives child internal triggers, which DISABLE TRIGGER ALL would switch off too.
  // 'O' is the state a trigger has by default, so any other value means the statement ran.
  EXPECT_EQ(psql(own, "SELECT count(*) FROM pg_trigger WHERE tgrelid = 'child'::regclass AND tgenabled <> 'O'"),
            Rows{"0"});

  // Once the owner allows, it runs.
  set_level(id, "readWrite");
  // Asks even at read-write, as in the first round; only the owner's word differs. The 3 in the
  // answer is every row of t.
  EXPECT_TRUE(ask("Pg", cases.back(), "allow").text.starts_with("MERGE: 3 rows changed.\n"));
  EXPECT_EQ(psql(own, "SELECT count(*) FROM t"), Rows{"0"});

  // A write behind a long comment is in the record with its verb and target.
  const std::string hidden = "/*" + std::string(200'000, 'c') + "*/\nUPDATE u SET a = 9 WHERE id < 3";
  // Uses call(), not ask(): an UPDATE with a WHERE runs at read-write without a request. Of the
  // ids 1, 2 and 3 in u, two are below 3.
  const Answer updated = mcp_->call("run_write", sql_args("Pg", hidden));
  EXPECT_TRUE(updated.text.starts_with("UPDATE: 2 rows changed.\n")) << updated.text;
  const Value row = newest_activity("run_write");
  EXPECT_EQ(text_of(member(row, "verb")), "UPDATE");
  EXPECT_EQ(text_of(member(row, "target")), "u");
  // The record does not keep the 200,000 characters of comment. It holds a note on what was kept
  // and the statement itself, in under 1,000 characters, so cutting the text at its head alone
  // would lose the UPDATE and fail here.
  const std::string kept = text_of(member(row, "sql"));
  EXPECT_TRUE(kept.starts_with("VESK kept only ")) << kept.substr(0, 200);
  EXPECT_NE(kept.find("UPDATE u SET a = 9 WHERE id < 3"), std::string::npos) << kept.substr(0, 200);
  EXPECT_LT(kept.size(), 1000U);
  EXPECT_EQ(sqlite_rows(state(), "SELECT count(*) FROM history WHERE source = 'agent' AND kind = 'change' AND "
                                 "instr(sql, 'UPDATE u SET a = 9 WHERE id < 3') > 0"),
            Rows{"1"});

  // A secret handed to a JSON builder is not in the record.
  const Answer built = mcp_->call("run_query", sql_args("Pg", "SELECT jsonb_build_object('password', 'S3cr-built')"));
  // Checked first, so that the two zero counts below speak of a query that ran. Both tables store
  // SQL, so both are searched.
  EXPECT_FALSE(built.is_error) << built.text;
  EXPECT_EQ(sqlite_rows(state(), "SELECT count(*) FROM history WHERE instr(sql, 'S3cr-built') > 0"), Rows{"0"});
  EXPECT_EQ(sqlite_rows(state(), "SELECT count(*) FROM agent_activity WHERE instr(sql, 'S3cr-built') > 0"), Rows{"0"});

  secrets_refused_at_read_only(id, "Pg",
                               {"SELECT rolname, rolpassword FROM pg_authid", "SELECT * FROM pg_catalog.pg_shadow",
                                "SELECT * FROM pg_hba_file_rules", "SELECT pg_current_logfile()"});
}

TEST_F(McpAgentWrites, MySqlAsksBeforeReachingPastTheRows) {
  VESK_REQUIRE_MYSQL(my);
  folder_.set_up_like_the_app();
  const std::string tag = std::to_string(::getpid());
  // These tables live in the configured database, which the test does not own, unlike the
  // PostgreSQL one. Hence the process id in each name and the DROP at the end.
  const std::string w = "mcp_w_" + tag;
  const std::string parent = "mcp_parent_" + tag;
  const std::string child = "mcp_child_" + tag;
  const std::string made = "vesk_made_" + tag;
  // Child is named before parent because its foreign key refers to it. InnoDB is asked for by name
  // since it enforces foreign keys, which the integrity cases try to switch off.
  mysql(my, "DROP TABLE IF EXISTS " + child + ", " + parent + ", " + w + "; CREATE TABLE " + w +
                " (id int) ENGINE=InnoDB; INSERT INTO " + w + " VALUES (1), (2), (3); CREATE TABLE " + parent +
                " (id int PRIMARY KEY) ENGINE=InnoDB; CREATE TABLE " + child + " (id int, parent_id int, FOREIGN KEY "
                "(parent_id) REFERENCES " + parent + " (id)) ENGINE=InnoDB; INSERT INTO " + parent +
                " VALUES (1), (2); INSERT INTO " + child + " VALUES (1, 1);");
  const std::string id = add({"mysql://" + my.user + "@" + my.host + ":" + std::to_string(my.port) + "/" + my.database,
                              "--name", "My"},
                             my.password);
  allow(id, "read_write");
  start_relay();

  // The server skips the WHERE, or runs the DELETE after FOR.
  const Case after_for{"SET STATEMENT max_statement_time = 100 FOR DELETE FROM " + w, every_row(w)};
  EXPECT_EQ(ask("My", after_for, "deny").text, denied);
  // Read as plain text this has a WHERE that matches no row. The server passes over the versioned
  // comment, so it would empty the table, and the owner must be told so.
  EXPECT_EQ(ask("My", {"DELETE FROM " + w + " /*!99999 WHERE 0 */", every_row(w)}, "deny").text, denied);
  EXPECT_EQ(mysql(my, "SELECT count(*) FROM " + w), Rows{"3"});

  const std::vector<Case> cases = {
      {"SET STATEMENT foreign_key_checks = 0 FOR DELETE FROM " + parent + " WHERE id = 1", integrity},
      {"SET foreign_key_checks = 0", integrity},
      {"KILL 999999999", control},
      {"FLUSH HOSTS", control},
      {"PURGE BINARY LOGS BEFORE '2000-01-01 00:00:00'", logs},
      {"CREATE DATABASE " + made, databases},
      {"CREATE EVENT vesk_event_" + tag + " ON SCHEDULE EVERY 1 SECOND DO DELETE FROM " + w + " LIMIT 1", later},
      {"CREATE TRIGGER vesk_trigger_" + tag + " BEFORE INSERT ON " + w + " FOR EACH ROW SET NEW.id = 0", later},
      {"SELECT user, authentication_string FROM mysql.user", secrets},
      {"SHOW GRANTS", secrets},
  };
  // Here the granted write does go to the table under test: w grows from 3 rows to 5.
  each_asks(id, "My", cases, "INSERT INTO " + w + " VALUES (4)");
  EXPECT_EQ(mysql(my, "SELECT (SELECT count(*) FROM " + parent + "), (SELECT count(*) FROM " + child + ")"),
            Rows{"2\t1"});
  EXPECT_EQ(mysql(my, "SELECT count(*) FROM information_schema.schemata WHERE schema_name = '" + made + "'"),
            Rows{"0"});
  EXPECT_EQ(mysql(my, "SELECT (SELECT count(*) FROM information_schema.events WHERE event_name LIKE 'vesk_event_" +
                          tag + "') + (SELECT count(*) FROM information_schema.triggers WHERE trigger_name = "
                          "'vesk_trigger_" + tag + "')"),
            Rows{"0"});

  // Allowed, the DELETE after FOR (of the three rows and the two the grant
  // added) is recorded as the DELETE it is.
  set_level(id, "readWrite");
  // The 5 rows are the three from the setup and the two that each_asks inserted; changing either
  // changes this number and the one in the history below.
  EXPECT_TRUE(ask("My", after_for, "allow").text.starts_with("DELETE: 5 rows changed.\n"));
  EXPECT_EQ(mysql(my, "SELECT count(*) FROM " + w), Rows{"0"});
  const Value row = newest_activity("run_write");
  EXPECT_EQ(text_of(member(row, "verb")), "DELETE");
  EXPECT_EQ(text_of(member(row, "target")), w);
  EXPECT_EQ(sqlite_rows(state(), "SELECT kind, \"rows\" FROM history WHERE source = 'agent' ORDER BY id DESC LIMIT 1"),
            Rows{"change|5"});

  secrets_refused_at_read_only(id, "My", {"SELECT user, authentication_string FROM mysql.user",
                                          "SELECT * FROM mysql.global_priv", "SHOW GRANTS"});
  // Goes through the mysql client, not the agent, so the read only level set just above does not
  // stop it.
  mysql(my, "DROP TABLE " + child + ", " + parent + ", " + w);
}

TEST_F(McpAgentWrites, SqliteAsksBeforeReachingPastTheFile) {
  folder_.set_up_like_the_app();
  const fs::path file = folder_.home() / "shop.db";
  const fs::path other = folder_.home() / "other.db";
  const fs::path copy = folder_.home() / "copy.db";
  sqlite_rows(file, "CREATE TABLE parent (id INTEGER PRIMARY KEY); CREATE TABLE child (id int, parent_id int "
                    "REFERENCES parent (id)); CREATE TABLE w (id int); INSERT INTO parent VALUES (1);");
  const std::string id = add({"sqlite://" + file.string(), "--name", "Shop"});
  allow(id, "read_write");
  start_relay();
  const std::vector<Case> cases = {
      {"PRAGMA foreign_keys = OFF", integrity},
      {"PRAGMA ignore_check_constraints = ON", integrity},
      {"ATTACH DATABASE '" + other.string() + "' AS o", other_file},
      {"VACUUM INTO '" + copy.string() + "'", other_file},
      {"CREATE TRIGGER wipe AFTER INSERT ON w BEGIN DELETE FROM parent; END", later},
  };
  each_asks(id, "Shop", cases, "INSERT INTO w VALUES (1)");
  // The setup makes neither file. ATTACH creates a missing database file by default and VACUUM
  // INTO writes a new one, so their absence shows that neither statement ran.
  EXPECT_FALSE(fs::exists(other));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(sqlite_rows(file, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), Rows{"0"});
}

// After one write, more reads than either record keeps: the write's rows
// stay in both.
TEST_F(McpAgentWrites, AFloodOfReadsLeavesTheWriteInTheRecord) {
  folder_.set_up_like_the_app();
  const fs::path file = folder_.home() / "shop.db";
  sqlite_rows(file, "CREATE TABLE t (id int); INSERT INTO t VALUES (1), (2);");
  const std::string id = add({"sqlite://" + file.string(), "--name", "Shop"});
  allow(id, "read_write");
  start_relay();
  const Answer deleted = mcp_->call("run_write", sql_args("Shop", "DELETE FROM t WHERE id = 1"));
  EXPECT_TRUE(deleted.text.starts_with("DELETE: 1 row changed.\n")) << deleted.text;
  // All 1,520 reads are sent before the first answer is collected, so many are under way at once;
  // each must still be answered without an error.
  std::vector<std::string> calls;
  for (int i = 0; i < 1'010; ++i) calls.push_back(mcp_->start("list_connections", "{}"));
  // Each SELECT has its own number, so no two reads share a text and none can pass for a repeat of
  // another.
  for (int i = 0; i < 510; ++i) calls.push_back(mcp_->start("run_query", sql_args("Shop", "SELECT " + std::to_string(i))));
  for (const std::string& call : calls) EXPECT_FALSE(mcp_->answer(call).is_error) << call;
  EXPECT_EQ(sqlite_rows(state(), "SELECT count(*) FROM agent_activity WHERE sql = 'DELETE FROM t WHERE id = 1'"),
            Rows{"1"});
  EXPECT_EQ(sqlite_rows(state(), "SELECT count(*) FROM history WHERE sql = 'DELETE FROM t WHERE id = 1'"), Rows{"1"});
  // The write and 500 of the 510 SELECTs: the oldest reads have gone, while the write, older than
  // all of them, has stayed.
  EXPECT_EQ(sqlite_rows(state(), "SELECT count(*) FROM history"), Rows{"501"});
  // The owner's listing shows the write however many reads came after it,
  // and says how many rows it left out.
  const auto listed = owner_->ask("agentActivity", R"({"limit":1000})");
  // Stops the test here on an error, since everything below reads the result.
  ASSERT_EQ(listed.error, "");
  const auto& items = member(listed.result, "items").as_array();
  // Exactly the limit, with the write among them: it takes the place of a read instead of coming
  // on top.
  EXPECT_EQ(items.size(), 1000U);
  EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const Value& item) {
    return text_of(member(item, "sql")) == "DELETE FROM t WHERE id = 1";
  }));
  // The expected number is worked out from the table as it stands, so it does not fix how many
  // rows the app keeps: with 1,200 rows stored, leftOut would have to be 200.
  EXPECT_EQ(Rows{vesk::base::json::to_string(member(listed.result, "leftOut"))},
            sqlite_rows(state(), "SELECT count(*) - 1000 FROM agent_activity"));
}

}  // namespace
