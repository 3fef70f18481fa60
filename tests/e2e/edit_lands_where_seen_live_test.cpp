// An edit lands on the row and the column the owner saw while other hands
// work on the same tables, through the real server on PostgreSQL, MariaDB
// and SQLite, every outcome read back with the database's own client: a
// save after the table's key moved (by a colleague's migration or by the
// owner's own designer) writes nothing; a SQLite rowid renumbered by VACUUM
// is a conflict, not another row; a result that reads its table twice is
// not editable; a window that was not shown the table's new columns cannot
// paste, fill or copy by column place; a result read under the run's own
// date, interval and zone settings is saved on the row it showed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "e2e/live_sql_server.h"
#include "e2e/socket_session.h"
#include "engine/support/raw_db.h"

namespace vesk::test {
namespace {

using base::json::Value;

constexpr std::string_view schema_changed =
    "readOnly: The schema changed. Review or copy the retained draft before discarding it.";
constexpr std::string_view stale_columns =
    "refused: The schema changed. Review or copy the retained draft before discarding it.";

class EditLandsWhereSeen : public SocketServerTest, public ::testing::WithParamInterface<LiveEngine> {
 protected:
  void SetUp() override {
    SocketServerTest::SetUp();
    table_ = "vt_seen_" + std::to_string(::getpid());
    if (sqlite()) {
      file_ = server_->home() / "seen.sqlite";
      RawDb(file_).exec("CREATE TABLE seed (id INTEGER PRIMARY KEY);");
      conn_ = connect_sqlite_file("Seen", file_);
      schema_ = "main";
      return;
    }
    auto live = LiveSqlServer::for_test(GetParam() == LiveEngine::Postgres ? SqlServer::Postgres : SqlServer::MariaDb);
    if (!live) return;
    live_ = *live;
    exec("DROP TABLE IF EXISTS " + table_ + ";");
    conn_ = connect_server("Seen", live_.engine_word(), live_.address);
    schema_ = live_.schema();
  }
  void TearDown() override {
    if (!sqlite() && !live_.host.empty()) exec("DROP TABLE IF EXISTS " + table_ + ";");
    SocketServerTest::TearDown();
  }

  bool ready() const { return !conn_.empty(); }
  bool sqlite() const { return GetParam() == LiveEngine::Sqlite; }
  bool postgres() const { return GetParam() == LiveEngine::Postgres; }

  void exec(const std::string& sql) {
    if (sqlite()) {
      RawDb(file_).exec(sql);
    } else {
      live_.run(sql);
    }
  }
  // The rows of a query run outside vesk, one a line, columns joined by "|".
  std::string rows(const std::string& sql) {
    std::string out;
    if (sqlite()) {
      for (const std::string& row : RawDb(file_).rows(sql)) out += row + "\n";
      return out;
    }
    out = live_.run(sql);
    std::ranges::replace(out, '\t', '|');
    return out;
  }

  std::string table_params(std::string_view more = {}) const { return params_of(schema_, table_, more); }
  std::string params_of(std::string_view schema, std::string_view name, std::string_view more = {}) const {
    std::string text = R"({"conn":)" + conn_ + R"(,"schema":)" + json_string(schema) + R"(,"name":)" + json_string(name);
    if (!more.empty()) text += "," + std::string(more);
    return text + "}";
  }
  void open_and_page(SocketSession* socket = nullptr) {
    const auto asked = [&](std::string_view method, const std::string& params) {
      return socket ? socket->ask(method, params) : ask(method, params);
    };
    const Value opened = asked("openTable", table_params());
    ASSERT_EQ(outcome_of(opened), "ok") << json_text(&opened);
    const Value paged = asked("page", table_params(R"("offset":0,"limit":50)"));
    ASSERT_EQ(outcome_of(paged), "ok") << json_text(&paged);
  }
  std::string stage(std::string_view key, std::string_view column, std::string_view value) {
    return outcome_of(ask("stageCell", table_params(R"("key":[)" + json_string(key) + R"(],"column":)" +
                                                    json_string(column) + R"(,"value":)" + json_string(value))));
  }

  // A finished run of `sql` in tab 1: its job id, as JSON text.
  std::string run_query(const std::string& sql) {
    const Value started = ask("runQuery", R"({"conn":)" + conn_ + R"(,"tab":1,"sql":)" + json_string(sql) +
                                              R"(,"scope":"all","atomic":false})");
    EXPECT_EQ(outcome_of(started), "ok") << json_text(&started);
    const std::string run = json_text(member(member(&started, "result"), "jobId"));
    const Value* ended = wait_job_push("job.ended", run);
    EXPECT_EQ(json_text(member(member(member(ended, "data"), "outcome"), "state")), R"("completed")");
    return run;
  }
  // The result at `index` of the run opened for editing and paged: the
  // table params of its edit state, or the "resultEdit" reply's text.
  std::string open_result(const std::string& run, int index, Value* described_out = nullptr) {
    const std::string ref = R"({"conn":)" + conn_ + R"(,"tab":1,"run":)" + run + R"(,"index":)" + std::to_string(index);
    const Value described = ask("resultEdit", ref + "}");
    EXPECT_EQ(outcome_of(described), "ok") << json_text(&described);
    if (described_out) *described_out = described;
    EXPECT_EQ(outcome_of(ask("resultRows", ref + R"(,"offset":0,"limit":50})")), "ok");
    return R"({"conn":)" + conn_ + R"(,"schema":)" + json_text(member(member(&described, "result"), "schema")) +
           R"(,"name":)" + json_text(member(member(&described, "result"), "name"));
  }

  std::filesystem::path file_;
  LiveSqlServer live_;
  std::string conn_, schema_, table_;
};

// How the key moves under a staged edit: the statements of a colleague's
// migration on each engine (SQLite rebuilds the table, as its tools do).
struct KeyMove {
  const char* name;
  const char* create;  // the table, "{t}" standing for its name
  const char* postgres;
  const char* mariadb;
  const char* sqlite;
};

std::string with_table(std::string text, const std::string& table) {
  for (std::size_t at = text.find("{t}"); at != std::string::npos; at = text.find("{t}", at + table.size())) {
    text.replace(at, 3, table);
  }
  return text;
}

TEST_P(EditLandsWhereSeen, SaveAfterTheKeyMovedWritesNothing) {
  if (!ready()) return;
  const std::vector<KeyMove> moves{
      {"primary key moved to another column",
       "CREATE TABLE {t} (id INT PRIMARY KEY, code INT NOT NULL UNIQUE, v VARCHAR(20));",
       "ALTER TABLE {t} DROP CONSTRAINT {t}_pkey; ALTER TABLE {t} ADD PRIMARY KEY (code);",
       "ALTER TABLE {t} DROP PRIMARY KEY, ADD PRIMARY KEY (code);",
       "CREATE TABLE n (id INT NOT NULL UNIQUE, code INTEGER PRIMARY KEY, v VARCHAR(20)); INSERT INTO n SELECT * FROM "
       "{t}; DROP TABLE {t}; ALTER TABLE n RENAME TO {t};"},
      {"a primary key added where a unique key stood in",
       "CREATE TABLE {t} (id INT NOT NULL, code INT NOT NULL UNIQUE, v VARCHAR(20));",
       "ALTER TABLE {t} ADD PRIMARY KEY (id);", "ALTER TABLE {t} ADD PRIMARY KEY (id);", nullptr},
      {"key columns swapped in order",
       "CREATE TABLE {t} (id INT NOT NULL, code INT NOT NULL, v VARCHAR(20), PRIMARY KEY (id, code));",
       "ALTER TABLE {t} DROP CONSTRAINT {t}_pkey; ALTER TABLE {t} ADD PRIMARY KEY (code, id);",
       "ALTER TABLE {t} DROP PRIMARY KEY, ADD PRIMARY KEY (code, id);",
       "CREATE TABLE n (id INT NOT NULL, code INT NOT NULL, v VARCHAR(20), PRIMARY KEY (code, id)); INSERT INTO n "
       "SELECT * FROM {t}; DROP TABLE {t}; ALTER TABLE n RENAME TO {t};"},
  };
  for (const KeyMove& move : moves) {
    SCOPED_TRACE(move.name);
    const char* migration = postgres() ? move.postgres : sqlite() ? move.sqlite : move.mariadb;
    if (migration == nullptr) continue;
    exec("DROP TABLE IF EXISTS " + table_ + ";");
    exec(with_table(move.create, table_) + " INSERT INTO " + table_ + " VALUES (1, 2, 'a'), (2, 1, 'a');");
    open_and_page();
    const bool pair = std::string_view(move.name).starts_with("key columns");
    const std::string staged =
        outcome_of(ask("stageCell", table_params(pair ? R"("key":["1","2"],"column":"v","value":"OWNER")"
                                                      : R"("key":["1"],"column":"v","value":"OWNER")")));
    ASSERT_EQ(staged, "ok");
    exec(with_table(migration, table_));
    // Paging does not read the structure again; the save must find it.
    ASSERT_EQ(outcome_of(ask("page", table_params(R"("offset":0,"limit":50)"))), "ok");
    EXPECT_EQ(outcome_of(ask("save", table_params())), schema_changed);
    EXPECT_EQ(rows("SELECT id, code, v FROM " + table_ + " ORDER BY id;"), "1|2|a\n2|1|a\n");
    // The table stays refused, the draft kept, until it is reviewed.
    EXPECT_EQ(outcome_of(ask("save", table_params())), schema_changed);
    EXPECT_EQ(outcome_of(ask("discardAll", table_params())), "ok");
    ASSERT_EQ(outcome_of(ask("forgetTable", table_params())), "ok");
  }
}

TEST_P(EditLandsWhereSeen, DesignerKeyChangeLeavesTheDraftForReview) {
  if (!ready() || sqlite()) return;
  exec("CREATE TABLE " + table_ + " (id INT PRIMARY KEY, code INT NOT NULL UNIQUE, v VARCHAR(20)); INSERT INTO " +
       table_ + " VALUES (1, 2, 'a'), (2, 1, 'a');");
  open_and_page();
  ASSERT_EQ(stage("1", "v", "OWNER"), "ok");
  const std::string constraint = postgres() ? table_ + "_pkey" : "PRIMARY";
  for (const std::string& change :
       {R"({"op":"dropConstraint","name":)" + json_string(constraint) + "}",
        std::string(R"({"op":"primaryKey","name":"pk_code","columns":["code"]})")}) {
    const Value planned = ask("planSchema", R"({"conn":)" + conn_ + R"(,"table":{"schema":)" + json_string(schema_) +
                                                R"(,"name":)" + json_string(table_) + R"(},"change":)" + change + "}");
    ASSERT_EQ(outcome_of(planned), "ok") << json_text(&planned);
    const Value applied = ask("applySchema", R"({"planId":)" + json_text(member(member(&planned, "result"), "planId")) +
                                                 R"(,"understood":true})");
    ASSERT_EQ(outcome_of(applied), "ok") << json_text(&applied);
    ASSERT_EQ(json_text(member(member(&applied, "result"), "error")), "null") << json_text(&applied);
  }
  EXPECT_EQ(outcome_of(ask("save", table_params())), schema_changed);
  EXPECT_EQ(rows("SELECT id, code, v FROM " + table_ + " ORDER BY id;"), "1|2|a\n2|1|a\n");
}

TEST_P(EditLandsWhereSeen, SqliteRowidRenumberedByVacuumIsAConflict) {
  if (!ready() || !sqlite()) return;
  exec("CREATE TABLE " + table_ + " (job TEXT, status TEXT); INSERT INTO " + table_ +
       " VALUES ('j1', 'pending'), ('j2', 'pending'), ('j3', 'pending'), ('j4', 'pending');");
  open_and_page();
  ASSERT_EQ(stage("2", "status", "done"), "ok");
  exec("DELETE FROM " + table_ + " WHERE job = 'j1'; VACUUM;");
  const std::string saved = outcome_of(ask("save", table_params()));
  EXPECT_TRUE(saved.starts_with("conflict: ")) << saved;
  EXPECT_EQ(rows("SELECT job, status FROM " + table_ + " ORDER BY job;"), "j2|pending\nj3|pending\nj4|pending\n");

  // The rows read again, the same edit lands on j2.
  ASSERT_EQ(outcome_of(ask("discardAll", table_params())), "ok");
  ASSERT_EQ(outcome_of(ask("refresh", table_params())), "ok");
  const std::string key = rows("SELECT rowid FROM " + table_ + " WHERE job = 'j2';");
  ASSERT_EQ(stage(key.substr(0, key.size() - 1), "status", "done"), "ok");
  EXPECT_EQ(outcome_of(ask("save", table_params())), "ok");
  EXPECT_EQ(rows("SELECT job, status FROM " + table_ + " ORDER BY job;"), "j2|done\nj3|pending\nj4|pending\n");
}

// The same through a query result keyed by the rowid it shows, with a
// computed column beside the table's: after the VACUUM the save is a
// conflict; run again, the edit lands on j2.
TEST_P(EditLandsWhereSeen, SqliteResultKeyedByARenumberedRowidIsAConflict) {
  if (!ready() || !sqlite()) return;
  exec("CREATE TABLE " + table_ + " (job TEXT, status TEXT); INSERT INTO " + table_ +
       " VALUES ('j1', 'pending'), ('j2', 'pending'), ('j3', 'pending'), ('j4', 'pending');");
  const std::string sql = "SELECT rowid, job, status, length(job) AS n FROM " + table_ + " ORDER BY rowid";
  const std::string result = open_result(run_query(sql), 0);
  ASSERT_EQ(outcome_of(ask("stageCell", result + R"(,"key":["2"],"column":"status","value":"done"})")), "ok");
  exec("DELETE FROM " + table_ + " WHERE job = 'j1'; VACUUM;");
  const std::string saved = outcome_of(ask("save", result + "}"));
  EXPECT_TRUE(saved.starts_with("conflict: ")) << saved;
  EXPECT_EQ(rows("SELECT job, status FROM " + table_ + " ORDER BY job;"), "j2|pending\nj3|pending\nj4|pending\n");

  ASSERT_EQ(outcome_of(ask("discardAll", result + "}")), "ok");
  const std::string again = open_result(run_query(sql), 0);
  ASSERT_EQ(outcome_of(ask("stageCell", again + R"(,"key":["1"],"column":"status","value":"done"})")), "ok");
  EXPECT_EQ(outcome_of(ask("save", again + "}")), "ok");
  EXPECT_EQ(rows("SELECT job, status FROM " + table_ + " ORDER BY job;"), "j2|done\nj3|pending\nj4|pending\n");
}

TEST_P(EditLandsWhereSeen, ResultReadingTheTableTwiceIsNotEditableForIt) {
  if (!ready()) return;
  exec("CREATE TABLE " + table_ + " (id INT PRIMARY KEY, w VARCHAR(20)); INSERT INTO " + table_ +
       " VALUES (1, 'one'), (2, 'two'), (3, 'three');");
  const std::string& t = table_;
  const std::vector<std::string> twice{
      "SELECT a.id, b.w FROM " + t + " a JOIN " + t + " b ON b.id = a.id + 1 WHERE a.id = 2",
      "SELECT a.id, b.w FROM " + t + " a, " + t + " b WHERE b.id = a.id + 1 AND a.id = 2",
      "WITH n AS (SELECT id + 1 AS next FROM " + t + ") SELECT id, w FROM " + t + " WHERE id IN (SELECT next FROM n)",
      "SELECT id, w FROM " + t + " WHERE id = (SELECT min(id) + 1 FROM " + t + ")",
  };
  for (const std::string& sql : twice) {
    SCOPED_TRACE(sql);
    const std::string run = run_query(sql);
    Value described;
    const std::string result = open_result(run, 0, &described);
    const std::string staged = outcome_of(ask("stageCell", result + R"(,"key":["2"],"column":"w","value":"X"})"));
    EXPECT_NE(staged, "ok");
    EXPECT_NE(json_text(&described).find("reads " + t + " more than once"), std::string::npos) << json_text(&described);
  }
  // Read once, the same shape of result is editable.
  const std::string once = open_result(run_query("SELECT id, w FROM " + t + " WHERE id = 2"), 0);
  ASSERT_EQ(outcome_of(ask("stageCell", once + R"(,"key":["2"],"column":"w","value":"X"})")), "ok");
  EXPECT_EQ(outcome_of(ask("save", once + "}")), "ok");
  EXPECT_EQ(rows("SELECT id, w FROM " + t + " ORDER BY id;"), "1|one\n2|X\n3|three\n");
}

TEST_P(EditLandsWhereSeen, StaleWindowCannotActByColumnPlace) {
  if (!ready()) return;
  exec("CREATE TABLE " + table_ + " (id INT PRIMARY KEY, a VARCHAR(20), b VARCHAR(20)); INSERT INTO " + table_ +
       " VALUES (1, 'a1', 'b1'), (2, 'a2', 'b2');");
  open_and_page();
  SocketSession second(server_->port());
  exec(sqlite() ? "ALTER TABLE " + table_ + " DROP COLUMN a;" : "ALTER TABLE " + table_ + " DROP COLUMN a;");
  open_and_page(&second);

  // The first window still shows (id, a, b); place 1 is "a" on its screen.
  struct ByPlace {
    const char* method;
    std::string params;
  };
  const std::vector<ByPlace> commands{
      {"pasteCells", R"("text":"X","anchor":{"rowKeys":[["1"]],"col":1})"},
      {"fillCells", R"("source":{"kind":"value","value":"X"},"rowKeys":[["1"]],"cols":[1])"},
      {"pasteRows", R"("text":"3\tX","startCol":0)"},
      {"copyRows", R"("keys":[["1"]],"cols":[1],"format":"csv")"},
  };
  for (const ByPlace& command : commands) {
    SCOPED_TRACE(command.method);
    EXPECT_EQ(outcome_of(ask(command.method, table_params(command.params))), stale_columns);
  }
  EXPECT_EQ(outcome_of(ask("save", table_params())), "ok");
  EXPECT_EQ(rows("SELECT id, b FROM " + table_ + " ORDER BY id;"), "1|b1\n2|b2\n");

  // The second window was shown the new columns: place 1 is "b" there.
  const Value filled = second.ask(
      "fillCells", table_params(R"("source":{"kind":"value","value":"X"},"rowKeys":[["1"]],"cols":[1])"));
  EXPECT_EQ(outcome_of(filled), "ok") << json_text(&filled);
  // The first window goes on once it opens the table again.
  open_and_page();
  EXPECT_EQ(outcome_of(ask("pasteCells", table_params(R"("text":"Y","anchor":{"rowKeys":[["2"]],"col":1})"))), "ok");
  EXPECT_EQ(outcome_of(ask("save", table_params())), "ok");
  EXPECT_EQ(rows("SELECT id, b FROM " + table_ + " ORDER BY id;"), "1|X\n2|Y\n");
}

// A run that changed how its session writes values: the result's key texts
// are read back under the same settings, so the edit lands on the row shown.
struct SessionStyle {
  const char* type;
  const char* low;   // inserted values, in the client's own style
  const char* high;
  const char* setting;
  const char* stored_low;  // as the database's own client shows them
  const char* stored_high;
};

TEST_P(EditLandsWhereSeen, ResultEditsReadKeysUnderTheRunsSettings) {
  if (!ready() || sqlite()) return;
  const std::vector<SessionStyle> styles =
      postgres() ? std::vector<SessionStyle>{
                       {"date", "2020-03-08", "2020-08-03", "SET DateStyle TO 'SQL, DMY';", "2020-03-08", "2020-08-03"},
                       {"timestamp", "2020-03-08 10:00", "2020-08-03 10:00", "SET DateStyle TO 'German';",
                        "2020-03-08 10:00:00", "2020-08-03 10:00:00"},
                       {"interval", "-1 day -02:00:00", "-1 day +02:00:00", "SET IntervalStyle TO 'sql_standard';",
                        "-1 days -02:00:00", "-1 days +02:00:00"},
                       // Shown as "08/03/2020 10:00:00 IST", which the server
                       // reads as Israel's 10:00: the high row's instant.
                       {"timestamptz", "2020-03-08 04:30:00+00", "2020-03-08 08:00:00+00",
                        "SET DateStyle TO 'SQL, DMY'; SET TimeZone TO 'Asia/Kolkata';", "2020-03-08 04:30:00+00",
                        "2020-03-08 08:00:00+00"},
                   }
                 : std::vector<SessionStyle>{
                       {"TIMESTAMP", "2020-01-01 00:00:00", "2020-01-01 05:00:00", "SET time_zone = '+05:00';",
                        "2020-01-01 00:00:00", "2020-01-01 05:00:00"},
                   };
  // The database's own client reads what was stored in a fixed zone.
  const std::string fixed = postgres() ? "SET TimeZone TO 'UTC'; " : "SET time_zone = '+00:00'; ";
  for (const SessionStyle& style : styles) {
    SCOPED_TRACE(style.type);
    exec("DROP TABLE IF EXISTS " + table_ + "; CREATE TABLE " + table_ + " (k " + style.type +
         " PRIMARY KEY, w VARCHAR(20));");
    exec(fixed + "INSERT INTO " + table_ + " VALUES ('" + style.low + "', 'a'), ('" + style.high + "', 'b');");
    // The key of the low row as the run's session writes it.
    std::string shown = rows(fixed + style.setting + " SELECT k FROM " + table_ + " ORDER BY k LIMIT 1;");
    if (std::string_view(style.type) == "timestamptz") {
      ASSERT_EQ(shown, "08/03/2020 10:00:00 IST\n");
    }
    ASSERT_FALSE(shown.empty());
    shown.pop_back();
    const std::string run = run_query(std::string(style.setting) + "\nSELECT k, w FROM " + table_ + " ORDER BY k");
    const std::string result = open_result(run, static_cast<int>(std::ranges::count(std::string_view(style.setting), ';')));
    const Value staged = ask("stageCell", result + R"(,"key":[)" + json_string(shown) + R"(],"column":"w","value":"X"})");
    ASSERT_EQ(outcome_of(staged), "ok") << json_text(&staged);
    const Value saved = ask("save", result + "}");
    ASSERT_EQ(outcome_of(saved), "ok") << json_text(&saved);
    EXPECT_EQ(rows(fixed + "SELECT k, w FROM " + table_ + " ORDER BY k;"),
              std::string(style.stored_low) + "|X\n" + style.stored_high + "|b\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, EditLandsWhereSeen,
                         ::testing::Values(LiveEngine::Postgres, LiveEngine::MariaDb, LiveEngine::Sqlite),
                         live_engine_name);

}  // namespace
}  // namespace vesk::test
