// The table designer against a database that other sessions keep using, on
// PostgreSQL, MariaDB and SQLite, every outcome read back from outside: a
// migration that holds the table while an apply waits is never written
// over; an apply waits for another session's lock at most the lock limit,
// a forced disconnect ends its wait on the server, a second apply of the
// plan is refused at once and a plan of another table does not wait; the
// review names what a dropped column takes with it; SQLite refuses to drop
// a table others reference and to leave a view or trigger broken, keeps
// rowids, and replaces named NULL and DEFAULT clauses; a MariaDB insert
// between review and apply changes nothing the check compares.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "e2e/live_sql_server.h"
#include "e2e/socket_session.h"
#include "e2e/ui_server_process.h"
#include "e2e/ws_requests.h"
#include "engine/support/raw_db.h"
#include "support/process.h"
#include "support/ws_client.h"

namespace vesk::test {
namespace {

using Engine = vesk::test::LiveEngine;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

class DesignerOutsideChange : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    t_ = "vt_dz_" + std::to_string(::getpid());
    u_ = "vu_dz_" + std::to_string(::getpid());
    if (sqlite()) {
      file_ = server_.home() / "shop.sqlite";
      RawDb(file_).exec("CREATE TABLE seed (id INTEGER PRIMARY KEY);");
      auto saved = ws_.ask("saveConnection", sqlite_draft("Shop", "~/shop.sqlite"));
      ASSERT_TRUE(saved.result) << saved.error;
      id_ = text_of(member(member(*saved.result, "connection"), "id"));
      schema_ = "main";
    } else {
      auto live = LiveSqlServer::for_test(GetParam() == Engine::Postgres ? SqlServer::Postgres : SqlServer::MariaDb);
      if (!live) return;
      live_ = *live;
      drop_tables();
      auto saved = ws_.ask("saveConnection", R"({"connection":{"name":"Live","env":"dev","spec":)" +
                                                 server_spec(live_.engine_word(), live_.address) +
                                                 R"(},"password":)" + password_from_url(live_.address) + "}");
      ASSERT_TRUE(saved.result) << saved.error;
      id_ = text_of(member(member(*saved.result, "connection"), "id"));
      schema_ = live_.schema();
    }
    connect();
    ASSERT_FALSE(conn_.empty());
  }
  void TearDown() override {
    if (!sqlite() && !live_.host.empty()) drop_tables();
    server_.stop();
  }

  bool sqlite() const { return GetParam() == Engine::Sqlite; }
  bool postgres() const { return GetParam() == Engine::Postgres; }

  void drop_tables() { live_.run("DROP TABLE IF EXISTS " + t_ + "; DROP TABLE IF EXISTS " + u_ + ";"); }

  void connect() {
    auto connected = ws_.ask("connect", R"({"id":")" + id_ + R"("})");
    ASSERT_TRUE(connected.result) << connected.error;
    conn_ = text_of(member(*connected.result, "conn"));
  }

  // A script run outside vesk, and the rows of a query run outside it, as
  // lines.
  void exec(const std::string& sql) {
    if (sqlite()) {
      RawDb(file_).exec(sql);
    } else {
      live_.run(sql);
    }
  }
  std::string query(const std::string& sql) {
    if (!sqlite()) return live_.run(sql);
    std::string out;
    for (const std::string& row : RawDb(file_).rows(sql)) out += row + "\n";
    return out;
  }
  // The table's column names, one a line, in table order.
  std::string columns_of(const std::string& table) {
    if (sqlite()) return query("SELECT name FROM pragma_table_info('" + table + "');");
    return query("SELECT column_name FROM information_schema.columns WHERE table_schema = '" + schema_ +
                 "' AND table_name = '" + table + "' ORDER BY ordinal_position;");
  }

  // The review of `change` on `table`: the plan's summary, or none with a
  // test failure.
  std::optional<base::json::Value> plan(const std::string& table, const std::string& change) {
    auto reviewed = ws_.ask("planSchema", R"({"conn":)" + conn_ + R"(,"table":{"schema":")" + schema_ +
                                              R"(","name":")" + table + R"("},"change":)" + change + "}");
    if (!reviewed.result) {
      ADD_FAILURE() << change << ": " << reviewed.error;
      return std::nullopt;
    }
    return reviewed.result;
  }
  std::string plan_id(const std::string& table, const std::string& change) {
    auto reviewed = plan(table, change);
    return reviewed ? text_of(member(*reviewed, "planId")) : std::string("0");
  }
  static std::string apply_frame(const std::string& id, const std::string& typed = {}) {
    std::string params = R"({"planId":)" + id + R"(,"understood":true)";
    if (!typed.empty()) params += R"(,"typedName":")" + typed + '"';
    return R"({"id":1,"method":"applySchema","params":)" + params + "}}";
  }
  // The whole reply to applying the plan, error or outcome.
  std::string apply(const std::string& id, const std::string& typed = {}) {
    WsClient client = socket();
    client.send_text(apply_frame(id, typed));
    return reply_of(client, "1");
  }

  WsClient socket() { return WsClient(server_.port(), "/ws?token=" + encoded(web_token)); }

  // A colleague's session on the server, its script answered line by line.
  struct Colleague {
    ChildProcess client;
    explicit Colleague(DesignerOutsideChange& test) : client(test.live_.client(), test.live_.options()) {}
    // Runs `sql` and waits for the line `marker` prints.
    void run(const std::string& sql, const std::string& marker) {
      client.write_input(sql + "\nSELECT '" + marker + "';\n");
      for (;;) {
        auto line = client.read_line(std::chrono::minutes(2));
        if (!line) {
          ADD_FAILURE() << "the colleague's session never printed " << marker;
          return;
        }
        if (*line == marker) return;
      }
    }
    ~Colleague() {
      client.close_input();
      client.wait();
    }
  };

  // How many sessions wait for a lock on `table_` right now.
  std::string waiting_on_t() {
    if (postgres()) {
      return query("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE NOT l.granted AND "
                   "c.relname = '" + t_ + "';");
    }
    return query("SELECT count(*) FROM information_schema.processlist WHERE state LIKE 'Waiting for table%' AND "
                 "info LIKE '%" + t_ + "%';");
  }
  // Once the apply waits for the colleague's lock.
  void await_waiting_apply() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (waiting_on_t() == "0\n") {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the apply never waited for the lock";
    }
  }

  UiServerProcess server_;
  WsRequests ws_{server_.port()};
  LiveSqlServer live_;
  std::filesystem::path file_;
  std::string id_;
  std::string conn_;
  std::string schema_;
  std::string t_;
  std::string u_;
};

// A migration takes the table, then renames the reviewed column away and
// another one in its place while the apply waits for the table: the apply
// sees the table as the migration left it and refuses, so the values now in
// the reviewed column's name are neither dropped nor cut.
TEST_P(DesignerOutsideChange, AMigrationHoldingTheTableWhileTheApplyWaitsIsNeverWrittenOver) {
  if (sqlite()) GTEST_SKIP() << "SQLite checks and applies inside one BEGIN IMMEDIATE";
  const char* changes[] = {R"({"op":"dropColumn","name":"junk"})",
                           R"js({"op":"changeColumn","original":"junk","typeName":"varchar(2)","nullable":true})js"};
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    exec("DROP TABLE IF EXISTS " + t_ + "; CREATE TABLE " + t_ +
         " (id INT PRIMARY KEY, junk VARCHAR(20), precious VARCHAR(20)); INSERT INTO " + t_ +
         " VALUES (1, 'junk', 'precious');");
    const std::string id = plan_id(t_, change);
    Colleague migration(*this);
    migration.run(postgres() ? "BEGIN; LOCK TABLE " + t_ + " IN ACCESS EXCLUSIVE MODE;" : "LOCK TABLES " + t_ + " WRITE;",
                  "held");
    WsClient applying = socket();
    applying.send_text(apply_frame(id));
    await_waiting_apply();
    migration.run(postgres() ? "ALTER TABLE " + t_ + " RENAME COLUMN junk TO junk_old; ALTER TABLE " + t_ +
                                   " RENAME COLUMN precious TO junk; COMMIT;"
                             : "ALTER TABLE " + t_ + " RENAME COLUMN junk TO junk_old, RENAME COLUMN precious TO junk; "
                               "UNLOCK TABLES;",
                  "done");
    const std::string reply = reply_of(applying, "1");
    EXPECT_TRUE(contains(reply, "The table changed after this draft was reviewed")) << reply;
    EXPECT_EQ(query("SELECT junk FROM " + t_ + ";"), "precious\n") << reply;
    EXPECT_EQ(columns_of(t_), "id\njunk_old\njunk\n");
  }
}

// While a colleague's session keeps a lock on the table: a second apply of
// the same plan is answered at once, a plan of another table applies, and
// the first apply gives up at the lock limit with nothing changed; all of
// it answered while the lock is still held.
TEST_P(DesignerOutsideChange, AnApplyWaitsForALockAtMostTheLimitAndHoldsNothingElseBack) {
  if (sqlite()) GTEST_SKIP() << "an SQLite apply waits for the file's write lock in its busy wait";
  exec("CREATE TABLE " + t_ + " (id INT PRIMARY KEY, note VARCHAR(20)); CREATE TABLE " + u_ + " (id INT PRIMARY KEY);");
  const std::string first = plan_id(t_, R"({"op":"addColumn","name":"extra","typeName":"int","nullable":true})");
  const std::string other = plan_id(u_, R"({"op":"addColumn","name":"extra","typeName":"int","nullable":true})");
  Colleague colleague(*this);
  colleague.run(postgres() ? "BEGIN; LOCK TABLE " + t_ + " IN ACCESS SHARE MODE;"
                           : "BEGIN; SELECT * FROM " + t_ + " FOR UPDATE;",
                "held");
  WsClient applying = socket();
  applying.send_text(apply_frame(first));
  await_waiting_apply();

  EXPECT_TRUE(contains(apply(first), R"("kind":"conflict","message":"This change is already being applied")"));
  const std::string applied = apply(other);
  EXPECT_TRUE(contains(applied, R"("error":null)")) << applied;
  EXPECT_EQ(columns_of(u_), "id\nextra\n");

  const std::string timed_out = reply_of(applying, "1");
  EXPECT_TRUE(contains(timed_out, "locked by another session for too long")) << timed_out;
  EXPECT_TRUE(contains(timed_out, R"("retained":true)")) << timed_out;
  EXPECT_EQ(waiting_on_t(), "0\n");
  colleague.run("ROLLBACK;", "released");
  EXPECT_EQ(columns_of(t_), "id\nnote\n");
}

// A forced disconnect while the apply waits for the colleague's lock ends
// the waiting statement on the server before it answers; the owner is told
// the change was stopped, and it never lands once the lock goes.
TEST_P(DesignerOutsideChange, AForcedDisconnectEndsTheWaitingApplyOnTheServer) {
  if (sqlite()) GTEST_SKIP() << "an SQLite apply waits for the file's write lock in its busy wait";
  exec("CREATE TABLE " + t_ + " (id INT PRIMARY KEY, note VARCHAR(20));");
  const std::string id = plan_id(t_, R"({"op":"addColumn","name":"extra","typeName":"int","nullable":true})");
  Colleague colleague(*this);
  colleague.run(postgres() ? "BEGIN; LOCK TABLE " + t_ + " IN ACCESS SHARE MODE;"
                           : "BEGIN; SELECT * FROM " + t_ + " FOR UPDATE;",
                "held");
  WsClient applying = socket();
  applying.send_text(apply_frame(id));
  await_waiting_apply();

  ASSERT_EQ(ws_.outcome("disconnect", R"({"id":")" + id_ + R"(","force":true})"), "ok");
  EXPECT_EQ(waiting_on_t(), "0\n");
  const std::string reply = reply_of(applying, "1");
  EXPECT_TRUE(contains(reply, "Stopped")) << reply;
  EXPECT_FALSE(contains(reply, R"("error":null)")) << reply;
  EXPECT_FALSE(contains(reply, R"("unknown":true)")) << reply;
  colleague.run("ROLLBACK;", "released");
  EXPECT_EQ(columns_of(t_), "id\nnote\n");
}

// What the database drops with a column is named in the review, and after
// the apply exactly that is gone; "No dependent objects" is said only when
// it is true.
TEST_P(DesignerOutsideChange, TheReviewNamesWhatADroppedColumnTakesWithIt) {
  const auto warnings_of = [&](const std::string& column) {
    auto reviewed = plan(t_, R"({"op":"dropColumn","name":")" + column + R"("})");
    return reviewed ? text_of(member(*reviewed, "warnings")) : std::string();
  };
  if (sqlite()) {
    // The rebuild cannot make again an index that reads the column.
    exec("CREATE TABLE " + t_ + " (id INTEGER PRIMARY KEY, w TEXT, other TEXT, note TEXT); CREATE INDEX ix_w ON " + t_ +
         " (w); CREATE INDEX ix_lw ON " + t_ + " (lower(w)); CREATE INDEX ix_o ON " + t_ + " (other) WHERE w <> '';"
         " CREATE INDEX ix_other ON " + t_ + " (other); INSERT INTO " + t_ + " VALUES (1, 'a', 'b', 'n');");
    const std::string w = warnings_of("w");
    EXPECT_TRUE(contains(w, "Dropping column w also drops index ")) << w;
    for (const char* index : {"index ix_w", "index ix_lw", "index ix_o"}) EXPECT_TRUE(contains(w, index)) << w;
    EXPECT_FALSE(contains(w, "ix_other") || contains(w, "No dependent objects")) << w;
    EXPECT_TRUE(contains(warnings_of("note"), "No dependent objects will be dropped automatically."));
    EXPECT_TRUE(contains(apply(plan_id(t_, R"({"op":"dropColumn","name":"w"})")), R"("error":null)"));
    EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = '" + t_ + "' ORDER BY name;"),
              "ix_other\n");
    EXPECT_EQ(query("SELECT id, other, note FROM " + t_ + ";"), "1|b|n\n");
    return;
  }
  if (postgres()) {
    // Index and constraint names are the schema's: each carries the table's.
    const std::string u = t_ + "_u", ck = t_ + "_ck";
    exec("CREATE TABLE " + t_ + " (id int PRIMARY KEY, a text, b int, note text, other int, CONSTRAINT " + u +
         " UNIQUE (a, b), CONSTRAINT " + ck + " CHECK (b > 0 OR a <> '')); CREATE INDEX " + t_ + "_lower_a ON " + t_ +
         " (lower(a)); CREATE INDEX " + t_ + "_part ON " + t_ + " (note) WHERE a <> 'z'; CREATE INDEX " + t_ +
         "_note ON " + t_ + " (note);");
    const std::string on = " on table " + t_;
    EXPECT_TRUE(contains(warnings_of("b"), "Dropping column b also drops constraint " + ck + on + ", constraint " + u +
                                               on + ".\",\"This change can remove values, rewrite data or lock the "
                                                    "table.\"]"))
        << warnings_of("b");
    const std::string a = warnings_of("a");
    for (const std::string& named : {"constraint " + ck + on, "constraint " + u + on, "index " + t_ + "_lower_a",
                                     "index " + t_ + "_part"}) {
      EXPECT_TRUE(contains(a, named)) << a;
    }
    EXPECT_FALSE(contains(a, t_ + "_note")) << a;
    EXPECT_TRUE(contains(warnings_of("other"), "No dependent objects will be dropped automatically."));

    EXPECT_TRUE(contains(apply(plan_id(t_, R"({"op":"dropColumn","name":"a"})")), R"("error":null)"));
    EXPECT_EQ(query("SELECT string_agg(conname, ',' ORDER BY conname) FROM pg_constraint WHERE conrelid = '" + t_ +
                    "'::regclass;"),
              t_ + "_pkey\n");
    EXPECT_EQ(query("SELECT string_agg(indexrelid::regclass::text, ',' ORDER BY indexrelid::regclass::text) FROM "
                    "pg_index WHERE indrelid = '" + t_ + "'::regclass;"),
              t_ + "_note," + t_ + "_pkey\n");
    return;
  }
  exec("CREATE TABLE " + t_ + " (id INT PRIMARY KEY, a INT, b INT, other INT, KEY ix_b (b), KEY ix_ab (a, b), "
       "CONSTRAINT ck_b CHECK (b > 0));");
  EXPECT_TRUE(contains(warnings_of("b"), "\"Dropping column b also drops index ix_b, check constraint ck_b.\","
                                          "\"Dropping column b also takes it out of index ix_ab, which keeps its other "
                                          "columns.\",\"This change can remove values, rewrite data or lock the "
                                          "table.\"]"))
      << warnings_of("b");
  EXPECT_TRUE(contains(warnings_of("other"), "No dependent objects will be dropped automatically."));
  EXPECT_TRUE(contains(apply(plan_id(t_, R"({"op":"dropColumn","name":"b"})")), R"("error":null)"));
  const std::string created = query("SHOW CREATE TABLE " + t_ + ";");
  EXPECT_TRUE(contains(created, "KEY `ix_ab` (`a`)")) << created;
  EXPECT_FALSE(contains(created, "ix_b") || contains(created, "ck_b")) << created;
}

// A shorter type refuses the values that do not fit instead of cutting
// them; a change PostgreSQL cannot assign keeps its explicit cast.
TEST_P(DesignerOutsideChange, APostgresTypeChangeRefusesValuesThatDoNotFitInsteadOfCuttingThem) {
  if (!postgres()) GTEST_SKIP() << "the cast is PostgreSQL's";
  exec("CREATE TABLE " + t_ + " (id int PRIMARY KEY, note text, n text); INSERT INTO " + t_ +
       " VALUES (1, 'long value', '42');");
  auto shorter = plan(t_, R"js({"op":"changeColumn","original":"note","typeName":"varchar(3)","nullable":true})js");
  ASSERT_TRUE(shorter);
  EXPECT_FALSE(contains(text_of(member(*shorter, "sql")), "USING")) << text_of(member(*shorter, "sql"));
  const std::string refused = apply(text_of(member(*shorter, "planId")));
  EXPECT_TRUE(contains(refused, R"("rolledBack":true)")) << refused;
  EXPECT_EQ(query("SELECT note FROM " + t_ + ";"), "long value\n");

  auto number = plan(t_, R"({"op":"changeColumn","original":"n","typeName":"integer","nullable":true})");
  ASSERT_TRUE(number);
  EXPECT_TRUE(contains(text_of(member(*number, "sql")), "USING \"n\"::integer")) << text_of(member(*number, "sql"));
  const std::string applied = apply(text_of(member(*number, "planId")));
  EXPECT_TRUE(contains(applied, R"("error":null)")) << applied;
  EXPECT_EQ(query("SELECT n + 1 FROM " + t_ + ";"), "43\n");
}

// An insert by the application between review and apply moves only the
// table's next AUTO_INCREMENT value.
TEST_P(DesignerOutsideChange, AnInsertBetweenReviewAndApplyChangesNothingTheCheckCompares) {
  if (GetParam() != Engine::MariaDb) GTEST_SKIP() << "the counter is in MySQL's CREATE TABLE text only";
  exec("CREATE TABLE " + t_ + " (id INT AUTO_INCREMENT PRIMARY KEY, note VARCHAR(100)); INSERT INTO " + t_ +
       " (note) VALUES ('before');");
  const std::string id =
      plan_id(t_, R"js({"op":"changeColumn","original":"note","typeName":"varchar(150)","nullable":true})js");
  exec("INSERT INTO " + t_ + " (note) VALUES ('meanwhile');");
  const std::string applied = apply(id);
  EXPECT_TRUE(contains(applied, R"("error":null)")) << applied;
  EXPECT_EQ(query("SELECT character_maximum_length FROM information_schema.columns WHERE table_schema = '" + schema_ +
                  "' AND table_name = '" + t_ + "' AND column_name = 'note';"),
            "150\n");
}

// SQLite's DROP TABLE deletes the rows first, and the keys of other tables
// would then delete or empty theirs: such a drop is refused at review,
// naming them; a table that references only itself still drops.
TEST_P(DesignerOutsideChange, SqliteRefusesToDropATableOtherTablesReference) {
  if (!sqlite()) GTEST_SKIP() << "the servers refuse such a drop themselves";
  exec("CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT);"
       "CREATE TABLE child (id INTEGER PRIMARY KEY, t_id INTEGER REFERENCES t(id) ON DELETE CASCADE);"
       "CREATE TABLE kept (id INTEGER PRIMARY KEY, t_id INTEGER REFERENCES T(id) ON DELETE SET NULL);"
       "CREATE TABLE tree (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES tree(id) ON DELETE CASCADE);"
       "INSERT INTO t VALUES (1, 'x'); INSERT INTO child VALUES (1, 1); INSERT INTO kept VALUES (1, 1);"
       "INSERT INTO tree VALUES (1, NULL), (2, 1);");
  auto refused = ws_.ask("planSchema", R"({"conn":)" + conn_ +
                                           R"(,"table":{"schema":"main","name":"t"},"change":{"op":"dropTable"}})");
  EXPECT_EQ(refused.error, "refused: Other tables refer to this table, so it cannot be dropped: child (t_id), kept "
                           "(t_id). Drop or change their foreign keys first");
  EXPECT_EQ(query("SELECT (SELECT count(*) FROM child) || ' ' || (SELECT t_id FROM kept);"), "1 1\n");

  const std::string dropped = apply(plan_id("tree", R"({"op":"dropTable"})"), "tree");
  EXPECT_TRUE(contains(dropped, R"("error":null)")) << dropped;
  EXPECT_EQ(query("SELECT count(*) FROM sqlite_schema WHERE name = 'tree';"), "0\n");
}

// A rebuild that would leave a view or another table's trigger unable to
// run is rolled back and names them; the application's reads and writes
// go on working.
TEST_P(DesignerOutsideChange, SqliteRefusesARebuildThatWouldBreakAViewOrAnotherTablesTrigger) {
  if (!sqlite()) GTEST_SKIP() << "the servers check their views and triggers themselves";
  exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, gone TEXT, note TEXT); CREATE TABLE other (x TEXT);"
       "CREATE VIEW v_gone AS SELECT id, gone FROM t;"
       "CREATE TRIGGER other_ai AFTER INSERT ON other BEGIN UPDATE t SET gone = new.x; END;"
       "INSERT INTO t VALUES (1, 'a', 'g', 'n');");
  const std::string reply = apply(plan_id("t", R"({"op":"dropColumn","name":"gone"})"));
  EXPECT_TRUE(contains(reply, "Other objects use what this change removes: view v_gone, trigger other_ai")) << reply;
  EXPECT_TRUE(contains(reply, R"("rolledBack":true)")) << reply;
  exec("INSERT INTO other VALUES ('written');");
  EXPECT_EQ(query("SELECT * FROM v_gone;"), "1|written\n");
}

// A staged edit names its row by rowid; a rebuild applied between staging
// and saving keeps the rowids, so the edit lands on the row it was made on.
TEST_P(DesignerOutsideChange, SqliteRebuildKeepsRowidsSoAStagedEditLandsOnItsRow) {
  if (!sqlite()) GTEST_SKIP() << "rowids are SQLite's";
  exec("CREATE TABLE p (a TEXT, b TEXT, note TEXT);"
       "INSERT INTO p (rowid, a, b, note) VALUES (2, 'r2', '1', 'old'), (4, 'r4', '1', 'old'), (5, 'r5', '1', 'old');");
  const std::string table = R"({"conn":)" + conn_ + R"(,"schema":"main","name":"p")";
  ASSERT_EQ(ws_.outcome("openTable", table + "}"), "ok");
  ASSERT_EQ(ws_.outcome("page", table + R"(,"offset":0,"limit":50})"), "ok");
  ASSERT_EQ(ws_.outcome("stageCell", table + R"(,"key":["2"],"column":"note","value":"staged"})"), "ok");

  const std::string applied =
      apply(plan_id("p", R"({"op":"changeColumn","original":"b","typeName":"INTEGER","nullable":true})"));
  EXPECT_TRUE(contains(applied, R"("error":null)")) << applied;
  EXPECT_EQ(query("SELECT rowid, a, typeof(b) FROM p ORDER BY rowid;"), "2|r2|integer\n4|r4|integer\n5|r5|integer\n");

  auto saved = ws_.ask("save", table + "}");
  ASSERT_TRUE(saved.result) << saved.error;
  EXPECT_TRUE(contains(saved.text, R"("updated":1)")) << saved.text;
  EXPECT_EQ(query("SELECT a, note FROM p ORDER BY rowid;"), "r2|staged\nr4|old\nr5|old\n");
}

// A named NOT NULL or DEFAULT clause is replaced by a change of that
// property like an unnamed one, and a comment in the column list survives.
TEST_P(DesignerOutsideChange, SqliteChangeColumnReplacesNamedNullAndDefaultClauses) {
  if (!sqlite()) GTEST_SKIP() << "the clause texts are SQLite's";
  exec("CREATE TABLE s (id INTEGER PRIMARY KEY, c TEXT CONSTRAINT c_nn NOT NULL, d INTEGER CONSTRAINT d_def DEFAULT 5, "
       "e TEXT -- about e\n, f TEXT);");
  const std::string nullable = apply(plan_id("s", R"({"op":"changeColumn","original":"c","typeName":"TEXT","nullable":true})"));
  EXPECT_TRUE(contains(nullable, R"("error":null)")) << nullable;
  const std::string seven =
      apply(plan_id("s", R"({"op":"changeColumn","original":"d","typeName":"INTEGER","nullable":true,"default":"7"})"));
  EXPECT_TRUE(contains(seven, R"("error":null)")) << seven;
  EXPECT_EQ(query("SELECT name, \"notnull\", dflt_value FROM pragma_table_info('s');"),
            "id|0|NULL\nc|0|NULL\nd|0|7\ne|0|NULL\nf|0|NULL\n");
  exec("INSERT INTO s (c) VALUES (NULL);");
  EXPECT_EQ(query("SELECT c, d FROM s;"), "NULL|7\n");
  const std::string stored = query("SELECT sql FROM sqlite_schema WHERE name = 's';");
  EXPECT_FALSE(contains(stored, "c_nn") || contains(stored, "d_def")) << stored;
  EXPECT_TRUE(contains(stored, "-- about e")) << stored;
}

INSTANTIATE_TEST_SUITE_P(Engines, DesignerOutsideChange,
                         ::testing::Values(Engine::Postgres, Engine::MariaDb, Engine::Sqlite), vesk::test::live_engine_name);

}  // namespace
}  // namespace vesk::test
