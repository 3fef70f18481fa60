// Names the owner gives through "/ws" on PostgreSQL, MariaDB and SQLite,
// each outcome read back from outside: the designer keeps a name as given,
// blanks around it included, and a drop confirms by the name typed as it
// stands; PostgreSQL's designer refuses a name the server would cut; an
// import into a new table keeps its header names, and a table the import
// made stays, the draft retargeted to it, when the rows then fail.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "e2e/live_sql_server.h"
#include "e2e/socket_session.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_string;
using vesk::test::json_text;
using vesk::test::LiveSqlServer;
using vesk::test::member;
using vesk::test::outcome_of;

using Engine = vesk::test::LiveEngine;

class DesignerNamesLive : public vesk::test::SocketServerTest, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() != Engine::Sqlite) {
      auto live = LiveSqlServer::for_test(GetParam() == Engine::Postgres ? vesk::test::SqlServer::Postgres
                                                                         : vesk::test::SqlServer::MariaDb);
      if (!live) return;
      live_ = *live;
    }
    SocketServerTest::SetUp();
    table_ = "vt_names_" + std::to_string(::getpid());
    if (sqlite()) {
      file_ = server_->home() / "names.db";
      sql("CREATE TABLE x (y INT)");
      schema_ = "main";
      conn_ = connect_sqlite_file("Names", file_);
    } else {
      schema_ = live_->schema();
      conn_ = connect_server("Names", live_->engine_word(), live_->address);
    }
    ASSERT_NE(conn_, "(absent)");
    drop_made();
  }
  void TearDown() override {
    if (server_) {
      drop_made();
      SocketServerTest::TearDown();
    }
  }

  bool sqlite() const { return GetParam() == Engine::Sqlite; }
  bool mysql() const { return GetParam() == Engine::MariaDb; }
  std::string quoted(const std::string& name) const {
    if (mysql()) return "`" + name + "`";
    return "\"" + name + "\"";
  }
  // Every table the test may make, under each name it may have.
  void drop_made() {
    for (const std::string& name : {table_, " " + table_, table_ + "_new", table_ + "_bad"}) {
      sql("DROP TABLE IF EXISTS " + quoted(name));
    }
  }

  // The first column of the rows of `text` run from outside, one a line.
  std::string sql(const std::string& text) {
    if (!sqlite()) return live_->run((mysql() ? "SET NAMES utf8mb4;\n" : "") + text + ";\n");
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
    std::string out;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr), SQLITE_OK) << text;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      const auto* cell = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      out += std::string(cell ? cell : "NULL") + "\n";
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
  }
  // The table's column names from the catalog, in order, one a line.
  std::string columns_of(const std::string& table) {
    if (sqlite()) return sql("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
    if (mysql()) {
      return sql("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND BINARY "
                 "TABLE_NAME = BINARY '" + table + "' ORDER BY ORDINAL_POSITION");
    }
    return sql("SELECT attname FROM pg_attribute WHERE attrelid = to_regclass('public." + quoted(table) +
               "') AND attnum > 0 AND NOT attisdropped ORDER BY attnum");
  }
  // Whether a table of exactly this name exists.
  bool exists(const std::string& table) {
    if (sqlite()) return sql("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = '" + table + "'") == "1\n";
    if (mysql()) {
      return sql("SELECT count(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND BINARY "
                 "TABLE_NAME = BINARY '" + table + "'") == "1\n";
    }
    return sql("SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND tablename = '" + table + "'") == "1\n";
  }

  std::string table_json(const std::string& name) const {
    return R"({"schema":)" + json_string(schema_) + R"(,"name":)" + json_string(name) + "}";
  }
  // The review of `change` (JSON) on `table`: its plan id, or the error.
  std::string plan(const std::string& table, const std::string& change) {
    const Value reply = ask("planSchema", R"({"conn":)" + conn_ + R"(,"table":)" + table_json(table) +
                                              R"(,"change":)" + change + "}");
    if (outcome_of(reply) != "ok") return outcome_of(reply);
    return json_text(member(member(&reply, "result"), "planId"));
  }
  // The applied plan's reply, with the typed name when given.
  Value apply(const std::string& plan_id, std::optional<std::string> typed = std::nullopt) {
    std::string params = R"({"planId":)" + plan_id + R"(,"understood":true)";
    if (typed) params += R"(,"typedName":)" + json_string(*typed);
    return ask("applySchema", params + "}");
  }
  // The change reviewed and applied: the apply's result, or the error.
  std::string change(const std::string& table, const std::string& change_json,
                     std::optional<std::string> typed = std::nullopt) {
    const std::string id = plan(table, change_json);
    if (id.find(':') != std::string::npos) return id;
    const Value applied = apply(id, std::move(typed));
    return outcome_of(applied) == "ok" ? json_text(member(&applied, "result")) : outcome_of(applied);
  }

  // The import job of `csv` into the new table `name`, with `types` (JSON)
  // when given: its last payload.
  std::string import_new(const std::string& csv, const std::string& name, const std::string& types = {},
                         std::string* draft = nullptr) {
    const Value parsed = ask("importParse", R"({"conn":)" + conn_ + R"(,"format":"csv","text":)" + json_string(csv) + "}");
    const std::string id = json_text(member(member(&parsed, "result"), "draftId"));
    if (draft) *draft = id;
    std::string target = R"({"kind":"new","schema":)" + json_string(schema_) + R"(,"name":)" + json_string(name);
    if (!types.empty()) target += R"(,"types":)" + types;
    const Value mapped = ask("importMapping", R"({"draftId":)" + id + R"(,"target":)" + target + "}}");
    EXPECT_EQ(outcome_of(mapped), "ok") << json_text(&mapped);
    const Value checked = ask("importValidate", R"({"draftId":)" + id + "}");
    EXPECT_EQ(json_text(member(member(&checked, "result"), "ready")), "true") << json_text(&checked);
    const Value started = ask("importStart", R"({"draftId":)" + id + "}");
    const std::string job = json_text(member(member(&started, "result"), "jobId"));
    EXPECT_NE(wait_job_push("job.ended", job), nullptr) << json_text(&started);
    std::string last;
    for (const Value& push : pushes()) {
      const Value* data = member(&push, "data");
      if (json_text(member(&push, "event")) == R"("job.progress")" && json_text(member(data, "jobId")) == job) {
        last = json_text(member(data, "data"));
      }
    }
    return last;
  }

  std::optional<LiveSqlServer> live_;
  std::filesystem::path file_;
  std::string schema_;
  std::string table_;
  std::string conn_;
};

TEST_P(DesignerNamesLive, NamesStandAsGivenAndADropConfirmsByTheNameAsItStands) {
  // MariaDB refuses a name that ends in a blank, so every name here begins
  // with one.
  sql("CREATE TABLE " + quoted(table_) + " (id INT PRIMARY KEY)");
  const std::string spaced = " " + table_;
  EXPECT_NE(change(table_, R"({"op":"addColumn","name":" c","typeName":"int","nullable":true})").find("Change applied"),
            std::string::npos);
  EXPECT_NE(change(table_, R"({"op":"createIndex","name":" ix","columns":[" c"]})").find("Change applied"),
            std::string::npos);
  EXPECT_EQ(columns_of(table_), "id\n c\n");

  const std::string renamed = change(table_, R"({"op":"renameTable","name":)" + json_string(spaced) + "}");
  EXPECT_NE(renamed.find(R"("renamed":)" + table_json(spaced)), std::string::npos) << renamed;
  EXPECT_TRUE(exists(spaced));
  EXPECT_FALSE(exists(table_));
  // Renamed away and back again.
  change(spaced, R"({"op":"renameTable","name":)" + json_string(table_) + "}");
  EXPECT_TRUE(exists(table_));
  change(table_, R"({"op":"renameTable","name":)" + json_string(spaced) + "}");

  const std::string drop = plan(spaced, R"({"op":"dropTable"})");
  ASSERT_EQ(drop.find(':'), std::string::npos) << drop;
  const Value dropped = apply(drop, spaced);
  EXPECT_EQ(outcome_of(dropped), "ok") << json_text(&dropped);
  EXPECT_FALSE(exists(spaced));
}

TEST_P(DesignerNamesLive, PostgresRefusesANameItWouldCut) {
  if (GetParam() != Engine::Postgres) GTEST_SKIP() << "only PostgreSQL cuts a long name without a word";
  sql("CREATE TABLE " + quoted(table_) + " (id INT PRIMARY KEY)");
  std::string e_acute;
  for (int i = 0; i < 32; ++i) e_acute += "\xC3\xA9";  // 64 bytes in 32 characters
  const std::string m70(70, 'M');
  const std::string refused = "refused: The name " + std::string(64, 'M') + "\xE2\x80\xA6 is longer than 63 bytes, "
                              "the most PostgreSQL keeps";
  struct Case {
    std::string what, table, change, outcome;
  };
  const Case cases[] = {
      {"renameTable", table_, R"({"op":"renameTable","name":")" + m70 + R"("})", refused},
      {"renameTable, 64 bytes", table_, R"({"op":"renameTable","name":")" + e_acute + R"("})",
       "refused: The name " + e_acute + " is longer than 63 bytes, the most PostgreSQL keeps"},
      {"createTable", std::string(67, 'M'),
       R"({"op":"createTable","columns":[{"name":"id","typeName":"int","default":"","nullable":true}]})",
       refused},
      {"createTable column", table_ + "_new",
       R"({"op":"createTable","columns":[{"name":")" + m70 + R"(","typeName":"int","default":"","nullable":true}]})",
       refused},
      {"addColumn", table_, R"({"op":"addColumn","name":")" + m70 + R"(","typeName":"int","nullable":true})", refused},
      {"createIndex", table_, R"({"op":"createIndex","name":")" + m70 + R"(","columns":["id"]})", refused},
      {"check", table_, R"({"op":"check","name":")" + m70 + R"(","expression":"id > 0"})", refused},
  };
  for (const Case& c : cases) EXPECT_EQ(plan(c.table, c.change), c.outcome) << c.what;
  EXPECT_EQ(columns_of(table_), "id\n");
  EXPECT_FALSE(exists(std::string(63, 'M')));

  // 63 bytes are kept whole.
  const std::string kept = e_acute.substr(2) + "x";
  EXPECT_NE(change(table_, R"({"op":"renameTable","name":)" + json_string(kept) + "}").find("Change applied"),
            std::string::npos);
  EXPECT_TRUE(exists(kept));
  change(kept, R"({"op":"renameTable","name":)" + json_string(table_) + "}");
}

TEST_P(DesignerNamesLive, AnImportIntoANewTableKeepsItsHeaders) {
  // MariaDB refuses a column name that ends in a blank.
  const std::string second = mysql() ? " v" : "v ";
  const std::string fresh = table_ + "_new";
  const std::string done = import_new(" k," + second + "\n1,one\n", fresh);
  EXPECT_NE(done.find(R"("type":"imported","rows":1)"), std::string::npos) << done;
  EXPECT_EQ(columns_of(fresh), " k\n" + second + "\n");
  EXPECT_EQ(sql("SELECT " + quoted(" k") + " FROM " + quoted(fresh)), "1\n");
  EXPECT_EQ(sql("SELECT " + quoted(second) + " FROM " + quoted(fresh)), "one\n");

  if (sqlite()) return;  // SQLite stores "x" in an integer column
  // Rows the new table refuses: the table stays, empty, and the draft now
  // aims at it.
  const std::string bad = table_ + "_bad";
  std::string draft;
  const std::string failed = import_new("k\nx\n", bad, R"(["integer"])", &draft);
  EXPECT_NE(failed.find(R"("type":"retargeted")"), std::string::npos) << failed;
  EXPECT_TRUE(exists(bad));
  EXPECT_EQ(sql("SELECT count(*) FROM " + quoted(bad)), "0\n");
  const Value validated = ask("importValidate", R"({"draftId":)" + draft + "}");
  const std::string checked = json_text(member(&validated, "result"));
  EXPECT_NE(checked.find(R"("createSql":null)"), std::string::npos) << checked;
  EXPECT_NE(checked.find("Row 1, k: Use a whole number"), std::string::npos) << checked;
}

INSTANTIATE_TEST_SUITE_P(Engines, DesignerNamesLive, ::testing::Values(Engine::Postgres, Engine::MariaDb, Engine::Sqlite),
                         vesk::test::live_engine_name);

}  // namespace
