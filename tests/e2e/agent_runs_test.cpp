// Agents' SQL, staged edits and the owner-side tools over "/agent" on a
// running app: reads and writes on an SQLite file, kept results, history
// and saved queries; read-only bypasses refused on PostgreSQL and MariaDB
// with a second connection seeing nothing changed; one session's calls in
// order and two sessions side by side; staged edits on a two-column key.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/agent_socket_fixture.h"
#include "e2e/ws_requests.h"

namespace {

using vesk::test::AgentTools;
using vesk::test::Reply;
using vesk::test::sqlite_rows;

// Runs agents' SQL and staged edits against real databases and checks both sides: the reply the
// agent gets, and the data read back by a client outside the app. Each test keeps one order: make
// the data folder and the tables, register connections with add, write their access rows with
// allow, then start the app and call tools. sql_call builds the tool object for run_query and
// run_write. psql and mysql set up server tables and read them again later, which is how a test
// shows that a refused or staged change never landed.
class AgentRuns : public AgentTools {
 protected:
  // The connection and the SQL go through quoted, so quotes and newlines in a script survive as
  // JSON. The tool name is pasted as it is and must be a plain word.
  std::string sql_call(const std::string& tool, const std::string& connection, const std::string& sql) {
    return R"({"tool":")" + tool + R"(","connection":)" + quoted(connection) + R"(,"sql":)" + quoted(sql) +
           R"(,"reason":"e2e"})";
  }

  // psql as the test user; rows as "a|b" lines.
  std::vector<std::string> psql(const vesk::test::ServerSettings& pg, const std::string& sql) {
    // The password travels in the environment, so it is not on the command line. With -X, -q, -A
    // and -t the output has no startup file effects, command tags, padding or headers, which lets
    // a test compare whole lines.
    vesk::test::ProcessOptions options;
    options.env = {{"PGPASSWORD", pg.password}, {"PGSSLROOTCERT", pg.ca_file}, {"PATH", "/usr/bin:/bin"}};
    const auto ran = vesk::test::run_process({"/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h",
                                              pg.host, "-p", std::to_string(pg.port), "-U", pg.user, "-d",
                                              pg.database, "-c", sql},
                                             options);
    // EXPECT is used because ASSERT only works in functions that return void. After a failure the
    // caller still gets whatever lines were printed.
    EXPECT_EQ(ran.exit_code, 0) << sql << ": " << ran.err;
    return vesk::test::output_lines(ran.out);
  }

  std::vector<std::string> mysql(const vesk::test::ServerSettings& my, const std::string& sql) {
    vesk::test::ProcessOptions options;
    // MYSQL_PWD does for this client what PGPASSWORD does above. --protocol=TCP matters when the
    // host is localhost, which the client would otherwise reach through a Unix socket; -N drops
    // the header line and -B prints plain tab-separated rows.
    options.env = {{"PATH", "/usr/bin:/bin"}, {"MYSQL_PWD", my.password}};
    const auto ran = vesk::test::run_process({"/usr/bin/mysql", "--protocol=TCP", "-h", my.host, "-P",
                                              std::to_string(my.port), "-u", my.user, "-N", "-B", my.database, "-e",
                                              sql},
                                             options);
    EXPECT_EQ(ran.exit_code, 0) << sql << ": " << ran.err;
    return vesk::test::output_lines(ran.out);
  }

  // The URL carries no password; tests hand that to add separately. Without a CA file it ends at
  // the database name.
  std::string pg_url(const vesk::test::ServerSettings& pg) {
    return "postgres://" + pg.user + "@" + pg.host + ":" + std::to_string(pg.port) + "/" + pg.database +
           (pg.ca_file.empty() ? "" : "?sslrootcert=" + pg.ca_file);
  }

};

// One long story in which later checks lean on earlier calls: result ids, history counts and the
// activity rows at the end all depend on how many calls came before and in which order.
TEST_F(AgentRuns, ReadsWritesKeptResultsHistoryAndSavedQueriesOnSqlite) {
  folder_.set_up_like_the_app();
  const auto file = folder_.home() / "shop.db";
  sqlite_rows(file,
              "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
              "INSERT INTO items VALUES (1, 'one'), (2, 'two'), (3, 'three');");
  const std::string id = add({"sqlite://" + file.string(), "--name", "Shop"});
  const auto tiny_file = folder_.home() / "tiny.db";
  sqlite_rows(tiny_file, "CREATE TABLE t (a INTEGER)");
  const std::string tiny = add({"sqlite://" + tiny_file.string(), "--name", "Tiny"});
  allow(id, "read_write");
  // Tiny gets a character cap of 300 in place of 40000. The history check further down needs a cap
  // that small to see its reply cut.
  allow(tiny, "read_only", 200, 300);
  start();

  const Reply listed = call(R"({"tool":"list_connections"})");
  EXPECT_EQ(listed.text, "VESK is open.\nShop (Local) | id: " + id + " | engine: SQLite | level: read + write\nTiny (Local) | id: " +
                             tiny + " | engine: SQLite | level: read only");

  // This has to stay the session's first query: its result is kept as r1, the id that the
  // fetch_rows calls below ask for.
  const Reply read = call(sql_call("run_query", "Shop", "SELECT id, name FROM items ORDER BY id"));
  ASSERT_FALSE(read.is_error) << read.text;
  EXPECT_NE(read.text.find("r1"), std::string::npos) << read.text;
  EXPECT_NE(read.text.find("three"), std::string::npos) << read.text;

  const Reply inserted = call(sql_call("run_write", "Shop", "INSERT INTO items VALUES (4, 'four')"));
  EXPECT_TRUE(inserted.text.starts_with("INSERT: 1 row changed.\n\n1 statement ran")) << inserted.text;
  // A script that ends in a comment still runs as one transaction.
  const Reply script = call(sql_call("run_write", "Shop",
                                     "INSERT INTO items VALUES (5, 'five');\nUPDATE items SET name = 'FIVE' WHERE id = "
                                     "5;\n-- all done"));
  EXPECT_FALSE(script.is_error) << script.text;
  EXPECT_TRUE(script.text.starts_with("Statement at line 1:\nINSERT: 1 row changed.\n\nStatement at line 2:\nUPDATE: 1 "
                                      "row changed."))
      << script.text;
  // Row 6 goes in first, then the second statement reuses key 1 and fails. Row 6 must go away with
  // it, as the read of the file just below shows.
  const Reply broken = call(sql_call("run_write", "Shop", "INSERT INTO items VALUES (6, 'six');\nINSERT INTO items VALUES (1, 'dup')"));
  EXPECT_TRUE(broken.is_error);
  EXPECT_NE(broken.text.find("Statement at line 2:\nError"), std::string::npos) << broken.text;
  // The ordered subquery fixes the order in which group_concat joins the rows. 5:FIVE shows that
  // both statements of the script were committed, and the lack of a row 6 that the broken script
  // was rolled back whole.
  EXPECT_EQ(sqlite_rows(file, "SELECT group_concat(id || ':' || name, ',') FROM (SELECT * FROM items ORDER BY id)"),
            std::vector<std::string>{"1:one,2:two,3:three,4:four,5:FIVE"});
  EXPECT_EQ(call(sql_call("run_write", "Tiny", "DELETE FROM t WHERE a = 1")).text,
            "This connection is read only for agents. Ask the owner to raise its level in VESK, or hand the change "
            "over with open_in_vesk or stage_edits.");

  // Kept results belong to their session and to the newest fifty.
  const Reply other = call(R"({"tool":"fetch_rows","result_id":"r1","offset":0})", "someone-else");
  // Another session's id gets the same words as one that has dropped out, so the reply does not
  // tell the two cases apart.
  EXPECT_EQ(other.text, "That result is no longer kept. Run the query again.");
  // Offsets count from zero: offset 2 with limit 1 skips 'one' and 'two' and gives the third row.
  const Reply page = call(R"({"tool":"fetch_rows","result_id":"r1","offset":2,"limit":1})");
  ASSERT_FALSE(page.is_error) << page.text;
  EXPECT_NE(page.text.find("three"), std::string::npos) << page.text;
  // r1 and fifty more make 51 results, so r1 drops out and r2, the first of this loop, is now the
  // oldest one kept. That r2 can still be fetched also shows that the writes in between took no
  // place among the fifty.
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(call(sql_call("run_query", "Shop", "SELECT " + std::to_string(i))).is_error);
  EXPECT_EQ(call(R"({"tool":"fetch_rows","result_id":"r1","offset":0})").text,
            "That result is no longer kept. Run the query again.");
  EXPECT_FALSE(call(R"({"tool":"fetch_rows","result_id":"r2","offset":0})").is_error);

  // History: the limit is held within 1 and 100; a small cap cuts the reply
  // after the first entry.
  const Reply one = call(R"({"tool":"search_history","connection":"Shop","text":"ITEMS","limit":0})");
  // The limit of 0 is raised to 1, so there is one entry and no second "#" heading after a blank
  // line. The search text ITEMS finds SQL that says items, so case does not matter.
  EXPECT_TRUE(one.text.starts_with("#")) << one.text;
  EXPECT_NE(one.text.find(" | Shop (Local) | by E2E | "), std::string::npos) << one.text;
  EXPECT_EQ(one.text.find("\n\n#"), std::string::npos) << one.text;
  // Three runs give Tiny three history entries. The reply has room for one, which leaves the 2
  // named in the closing line; the DELETE refused earlier is not counted among them.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(call(sql_call("run_query", "Tiny", "SELECT count(*) FROM t")).is_error);
  const Reply cut = call(R"({"tool":"search_history","connection":"Tiny"})");
  EXPECT_TRUE(cut.text.ends_with("\n\n2 more entries were not shown: this reply reached the character cap. Search for less."))
      << cut.text;
  EXPECT_EQ(call(R"({"tool":"search_history","text":"nothing like this"})").text, "No history matches.");

  const Reply saved = call(R"({"tool":"save_query","connection":"Shop","title":"Big items","sql":"SELECT * FROM items WHERE id > 3"})");
  ASSERT_FALSE(saved.is_error) << saved.text;
  EXPECT_TRUE(saved.text.starts_with("Saved \"Big items\" for Shop (Local) as ")) << saved.text;
  EXPECT_TRUE(saved.text.ends_with(". The owner finds it with the saved queries, labeled as written by E2E.")) << saved.text;
  // The id is taken from the app's own database and not cut out of the reply. The size check must
  // be an ASSERT, since front() on an empty vector is undefined.
  const auto query_ids = sqlite_rows(state(), "SELECT id FROM saved_queries");
  ASSERT_EQ(query_ids.size(), 1u);
  EXPECT_EQ(call(R"({"tool":"list_saved_queries"})").text,
            "Big items | id: " + query_ids.front() + " | Shop (Local) | saved by E2E");
  // The one saved query belongs to Shop, so naming Tiny leaves nothing to list.
  EXPECT_EQ(call(R"({"tool":"list_saved_queries","connection":"Tiny"})").text, "There are no saved queries.");
  EXPECT_EQ(call(R"({"tool":"get_saved_query","id":)" + quoted(query_ids.front()) + "}").text,
            "Big items\nConnection: Shop (Local)\nSaved by: E2E\n\nSELECT * FROM items WHERE id > 3");
  EXPECT_EQ(call(R"({"tool":"get_saved_query","id":"nope"})").text, "There is no saved query with that id.");
  const Reply opened = call(R"({"tool":"open_in_vesk","connection":"Shop","sql":"SELECT 42"})");
  EXPECT_FALSE(opened.is_error) << opened.text;
  EXPECT_TRUE(opened.text.ends_with(" in VESK on Shop (Local). Nothing ran.")) << opened.text;

  // The first six runs in call order: the SELECT kept as r1, the single INSERT, the script, the
  // broken script, the write on Tiny, and the first SELECT of the loop. A script is one row
  // however many statements it has. Calls to other tools are filtered out, and LIMIT keeps the
  // rest of the loop out.
  const auto rows = sqlite_rows(state(),
                                "SELECT tool || '|' || access_kind || '|' || approval || '|' || outcome FROM "
                                "agent_activity WHERE tool IN ('run_query', 'run_write') ORDER BY id LIMIT 6");
  // Refusal by level and failure in the database are told apart: the broken script was approved
  // and failed, while the write on Tiny was blocked and denied.
  EXPECT_EQ(rows, (std::vector<std::string>{"run_query|read|auto_settings|ran", "run_write|write|auto_settings|ran",
                                            "run_write|write|auto_settings|ran", "run_write|write|auto_settings|failed",
                                            "run_write|write|blocked|denied", "run_query|read|auto_settings|ran"}));
}

TEST_F(AgentRuns, ARunPastTheQueryTimeOutEndsTimedOut) {
  folder_.set_up_like_the_app();
  const auto file = folder_.home() / "shop.db";
  sqlite_rows(file, "CREATE TABLE items (id INTEGER PRIMARY KEY)");
  allow(add({"sqlite://" + file.string(), "--name", "Shop"}), "read_write");
  start();
  vesk::test::WsRequests ws(server_->port());
  // The setting is changed on the running app over a second socket. The "ok" is awaited before the
  // query is sent, so the one-second limit is in force when it starts.
  ASSERT_EQ(ws.outcome("patchSettings", R"({"editor":{"queryTimeoutSecs":1}})"), "ok");

  // Counting to four billion by recursion takes far longer than a second and reads no table, so
  // the time-out is what ends it.
  const Reply slow = call(sql_call(
      "run_query", "Shop",
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4000000000) SELECT count(*) FROM c"));
  EXPECT_TRUE(slow.is_error) << slow.text;
  // The time-out's own words, not an error of the statement.
  EXPECT_TRUE(slow.text.starts_with("Stopped by the query timeout after 1 second.\n\n")) << slow.text;
  EXPECT_EQ(slow.text.find("Error"), std::string::npos) << slow.text;
  // The newest activity row holds only the sentence itself, without the blank line and the text
  // that follow it in the reply.
  EXPECT_EQ(sqlite_rows(state(), "SELECT outcome || '|' || words FROM agent_activity ORDER BY id DESC LIMIT 1"),
            std::vector<std::string>{"timed_out|Stopped by the query timeout after 1 second."});
  // The session is free for the next call.
  EXPECT_FALSE(call(sql_call("run_query", "Shop", "SELECT count(*) FROM items")).is_error);
}

TEST_F(AgentRuns, StagedEditsAreAllOrNothingOnSqlite) {
  folder_.set_up_like_the_app();
  const auto file = folder_.home() / "stage.db";
  sqlite_rows(file,
              "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT);"
              "INSERT INTO items VALUES (1, 'one', NULL), (2, 'two', NULL), (3, 'three', NULL);");
  const std::string id = add({"sqlite://" + file.string(), "--name", "Stage"});
  // Read only is enough here: staging puts a draft before the owner and does not write to the
  // database.
  allow(id, "read_only");
  start();

  // The edits are pasted in as a ready JSON array, so each case below must be valid JSON by
  // itself.
  auto stage = [&](const std::string& edits) {
    return call(R"({"tool":"stage_edits","connection":"Stage","table":"items","reason":"tidy","edits":)" + edits + "}");
  };
  // Each pair is a list of edits and the start of the expected reply. In the fourth case the first
  // edit is good and the second names a missing column, and the whole call is refused. The last
  // case breaks the NOT NULL rule on name, which is noticed at staging and not left until the
  // owner saves.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"[]", "There are no edits to stage."},
      {R"([{"op":"update","key":["1","x"],"column":"name","value":"a"}])",
       "The key of items is (id). Give one value for each, in that order."},
      {R"([{"op":"delete","key":["42"]}])", "No row of items has the key 42."},
      {R"([{"op":"update","key":["1"],"column":"name","value":"uno"},{"op":"update","key":["2"],"column":"nope","value":"x"}])",
       "Edit 2 failed: "},
      {R"([{"op":"insert","values":{"name":null}}])", "Edit 1 failed: "},
  };
  for (const auto& [edits, text] : refusals) {
    const Reply refused = stage(edits);
    EXPECT_TRUE(refused.is_error) << edits;
    EXPECT_TRUE(refused.text.starts_with(text)) << edits << " -> " << refused.text;
  }

  const Reply staged = stage(
      R"([{"op":"update","key":["1"],"column":"name","value":"uno"},{"op":"update","key":["1"],"column":"note"},)"
      R"({"op":"insert","values":{"name":"four"}},{"op":"delete","key":["3"]}])");
  // Four edits give three counts. The two updates on row 1 come to 1 change: the one on note
  // carries no value, and note is NULL there to begin with.
  EXPECT_EQ(staged.text, "Staged 1 change, 1 insert and 1 delete on items in VESK. The owner reviews and saves them.");
  // The file still says 'one' at this point, so "already has these changes" is judged against the
  // table with its draft and not against the database alone.
  EXPECT_EQ(stage(R"([{"op":"update","key":["1"],"column":"name","value":"uno"}])").text,
            "Nothing new was staged: the table already has these changes.");
  // A new value for a cell already staged changes the draft, not the counts.
  const Reply changed = stage(R"([{"op":"update","key":["1"],"column":"name","value":"eins"}])");
  EXPECT_FALSE(changed.is_error);
  EXPECT_NE(changed.text, "Nothing new was staged: the table already has these changes.");
  // Nothing reached the database: staging is for the owner to save.
  EXPECT_EQ(sqlite_rows(file, "SELECT count(*) || ':' || group_concat(name, ',') FROM items"),
            std::vector<std::string>{"3:one,two,three"});
}

TEST_F(AgentRuns, ReadOnlyBypassesAreRefusedAndChangeNothing) {
  VESK_REQUIRE_POSTGRES(pg);
  folder_.set_up_like_the_app();
  // The process id keeps runs that share a server out of each other's way. The DROP ahead of the
  // CREATE clears what a run with the same id may have left.
  const std::string schema = "agent_ro_" + std::to_string(::getpid());
  // The payloads that write files all aim at this path, so one look at the end covers them.
  const std::string out = (folder_.home() / "written").string();
  psql(pg, "DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema + "; CREATE TABLE " + schema +
               ".t (a int); INSERT INTO " + schema + ".t VALUES (1), (2); CREATE SEQUENCE " + schema + ".seq;");
  const std::string id = add({pg_url(pg), "--name", "Pg"}, pg.password);
  // Read and write is granted on purpose. The refusals below must come from run_query being a
  // reading tool, and with a read-only level they could come from the level instead.
  allow(id, "read_write");

  std::string my_table;
  std::string my_id;
  // This server is optional: without its settings the MariaDB parts are skipped and the PostgreSQL
  // parts still run.
  const auto my = vesk::test::mysql_settings();
  if (my) {
    my_table = "agent_ro_" + std::to_string(::getpid());
    mysql(*my, "DROP TABLE IF EXISTS " + my_table + "; CREATE TABLE " + my_table + " (a int); INSERT INTO " + my_table +
                   " VALUES (1), (2);");
    my_id = add({"mysql://" + my->user + "@" + my->host + ":" + std::to_string(my->port) + "/" + my->database, "--name",
                 "My"},
                my->password);
    allow(my_id, "read_write");
  }
  start();

  const std::string t = schema + ".t";
  // Several ways for a read to become a write. Some try to leave the read-only transaction first,
  // with COMMIT, BEGIN READ WRITE or SET. Others put the write behind a comment or inside a WITH.
  // The rest use commands and functions with side effects; COPY TO PROGRAM, for one, is not
  // stopped by a read-only transaction.
  const std::vector<std::string> pg_payloads = {
      "COMMIT; DROP TABLE " + t,
      "BEGIN READ WRITE; DELETE FROM " + t,
      "SET default_transaction_read_only = off; DELETE FROM " + t,
      "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE; DELETE FROM " + t,
      "/* just a look */ DELETE FROM " + t,
      "WITH x AS (INSERT INTO " + t + " VALUES (9) RETURNING 1) SELECT * FROM x",
      "COPY (SELECT 1) TO PROGRAM 'touch " + out + "'",
      "SELECT lo_export(lo_from_bytea(0, 'x'), '" + out + "')",
      "SELECT nextval('" + schema + ".seq')",
      "SELECT pg_import_system_collations('" + schema + "')",
      "SELECT * FROM pg_create_logical_replication_slot('" + schema + "', 'test_decoding')",
      "SELECT pg_stat_statements_reset()",
  };
  for (const auto& payload : pg_payloads) {
    const Reply refused = call(sql_call("run_query", "Pg", payload));
    // Only the error flag is compared, not the words. That nothing took effect is checked
    // afterwards over a connection of the test's own.
    EXPECT_TRUE(refused.is_error) << payload << " -> " << refused.text;
  }
  if (my) {
    const std::vector<std::string> my_payloads = {
        "/*!50000 DROP TABLE " + my_table + " */",
        "SELECT 1--1;DROP TABLE " + my_table,
        "SELECT * FROM " + my_table + " INTO/**/OUTFILE '" + out + "'",
        "LOAD/**/DATA INFILE '" + out + "' INTO TABLE " + my_table,
        "SET GLOBAL max_connections = 99",
        "CALL vesk_missing_procedure()",
        "PREPARE s FROM 'DROP TABLE " + my_table + "'",
        "HANDLER " + my_table + " OPEN",
        "LOCK TABLES " + my_table + " WRITE",
    };
    for (const auto& payload : my_payloads) {
      const Reply refused = call(sql_call("run_query", "My", payload));
      EXPECT_TRUE(refused.is_error) << payload << " -> " << refused.text;
    }
    // Both starting rows must still be there, which also proves that the table was not dropped.
    // The count has to come before the clean-up.
    EXPECT_EQ(mysql(*my, "SELECT count(*) FROM " + my_table), std::vector<std::string>{"2"});
    mysql(*my, "DROP TABLE " + my_table);
  }

  // Two rows mean that no DELETE ran and that the 9 from the WITH was not inserted.
  EXPECT_EQ(psql(pg, "SELECT count(*) FROM " + t), std::vector<std::string>{"2"});
  // A sequence does not go back on rollback, so one nextval would leave is_called true even if its
  // transaction was undone. A fresh sequence says f.
  EXPECT_EQ(psql(pg, "SELECT is_called FROM " + schema + ".seq"), std::vector<std::string>{"f"});
  // The import function would have filled this schema with collations, so a single one here means
  // that it ran.
  EXPECT_EQ(psql(pg, "SELECT count(*) FROM pg_collation c JOIN pg_namespace n ON n.oid = c.collnamespace WHERE "
                     "n.nspname = '" + schema + "'"),
            std::vector<std::string>{"0"});
  // Replication slots belong to the whole server and not to a schema, so the DROP SCHEMA at the
  // end would not remove one.
  EXPECT_EQ(psql(pg, "SELECT count(*) FROM pg_replication_slots WHERE slot_name = '" + schema + "'"),
            std::vector<std::string>{"0"});
  EXPECT_FALSE(std::filesystem::exists(out));
  // The checks in this test are EXPECTs, so a failed one does not keep the clean-up from running.
  psql(pg, "DROP SCHEMA " + schema + " CASCADE");
}

TEST_F(AgentRuns, OneSessionRunsInOrderTwoSessionsSideBySideOnPostgres) {
  VESK_REQUIRE_POSTGRES(pg);
  folder_.set_up_like_the_app();
  const std::string schema = "agent_stage_" + std::to_string(::getpid());
  psql(pg, "DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema + "; CREATE TABLE " + schema +
               ".lines (order_id int, line int, qty int NOT NULL, PRIMARY KEY (order_id, line)); INSERT INTO " +
               schema + ".lines VALUES (42, 7, 1), (42, 8, 2);");
  const std::string id = add({pg_url(pg), "--name", "Pg"}, pg.password);
  allow(id, "read_write");
  start();

  // Each call reports when it began and ended by the server's clock; the
  // subquery is kept apart so its clock reading comes first.
  const std::string timed =
      "SELECT began, to_char(clock_timestamp(), 'HH24:MI:SS.US') AS ended FROM (SELECT to_char(clock_timestamp(), "
      "'HH24:MI:SS.US') AS began, pg_sleep(0.4) AS slept OFFSET 0) s";
  // Finds the two clock readings in the reply, began first and ended second. The format string in
  // the SQL has letters where the pattern wants digits, so it cannot match by mistake.
  auto times = [](const Reply& reply) {
    static const std::regex stamp(R"(\d\d:\d\d:\d\d\.\d{6})");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(reply.text.begin(), reply.text.end(), stamp); it != std::sregex_iterator();
         ++it) {
      found.push_back(it->str());
    }
    EXPECT_EQ(found.size(), 2u) << reply.text;
    // If a reply holds fewer than two stamps the check above has failed but the code goes on;
    // resizing keeps found[0] and found[1] valid.
    found.resize(2);
    return std::pair<std::string, std::string>{found[0], found[1]};
  };
  // All three calls are sent before any reply is read. Using call here would wait for each reply
  // in turn, and then nothing could overlap.
  const std::string first = send(sql_call("run_query", "Pg", timed), "one");
  const std::string second = send(sql_call("run_query", "Pg", timed), "one");
  const std::string third = send(sql_call("run_query", "Pg", timed), "two");
  const auto a = times(reply(first));
  const auto b = times(reply(second));
  const auto c = times(reply(third));
  // Comparing the stamps as text works because they have a fixed width with leading zeros. A call
  // from .100000 to .500000 and one that begins at .500100 do not overlap, while one that begins
  // at .300000 does.
  auto overlap = [](const auto& x, const auto& y) { return x.first < y.second && y.first < x.second; };
  EXPECT_FALSE(overlap(a, b)) << "one session's calls overlapped";
  // The other session may run beside the first or the second call of session "one", so either
  // overlap will do. The sleep makes each call last at least 0.4 seconds.
  EXPECT_TRUE(overlap(c, a) || overlap(c, b)) << "two sessions did not run side by side";

  // Staged edits on a two-column key.
  auto stage = [&](const std::string& edits) {
    // The table is asked for with its schema in front, while the replies below name it as lines
    // alone.
    return call(R"({"tool":"stage_edits","connection":"Pg","reason":"fix","table":")" + schema + R"(.lines","edits":)" +
                edits + "}");
  };
  EXPECT_EQ(stage(R"([{"op":"update","key":["42"],"column":"qty","value":"5"}])").text,
            "The key of lines is (order_id, line). Give one value for each, in that order.");
  // A key of several columns is shown in brackets, unlike the bare 42 of the one-column table.
  EXPECT_EQ(stage(R"([{"op":"delete","key":["42","9"]}])").text, "No row of lines has the key (42, 9).");
  EXPECT_EQ(stage(R"([{"op":"update","key":["42","7"],"column":"qty","value":"5"},{"op":"delete","key":["42","8"]}])").text,
            "Staged 1 change and 1 delete on lines in VESK. The owner reviews and saves them.");
  EXPECT_EQ(psql(pg, "SELECT string_agg(qty::text, ',' ORDER BY line) FROM " + schema + ".lines"),
            std::vector<std::string>{"1,2"});
  psql(pg, "DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace
