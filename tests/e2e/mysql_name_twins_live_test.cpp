// Tables on the MariaDB test server beside twins whose names differ only by
// letter case or accent, in one database or in twin databases, through
// "/ws": a keyless table stays read only beside a keyed twin, keyed twins
// show and edit their own key and export their own columns, and a query
// result of a table keeps its kind beside a view twin. Case twins exist
// only where the server's lower_case_table_names is 0; the accent twins
// are made whatever it is.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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
using vesk::test::SqlServer;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quoted(const std::string& name) { return "`" + name + "`"; }

// A table and its twin.
struct Twins {
  std::string what;
  std::string schema, name;            // the table under test
  std::string twin_schema, twin_name;  // the twin beside it
  std::vector<std::string> more_twins;  // further twin names in the table's database
  std::string table() const { return quoted(schema) + "." + quoted(name); }
  std::string twin() const { return quoted(twin_schema) + "." + quoted(twin_name); }
};

class MySqlNameTwinsLive : public vesk::test::SocketServerTest {
 protected:
  void SetUp() override {
    auto live = LiveSqlServer::for_test(SqlServer::MariaDb);
    if (!live) return;
    live_ = *live;
    SocketServerTest::SetUp();
    base_ = "vt_twin" + std::to_string(::getpid());
    folds_case_ = sql("SELECT @@lower_case_table_names;") != "0\n";
    conn_ = connect_server("Live", "mysql", live_.address);
    ASSERT_NE(conn_, "(absent)");
  }
  void TearDown() override {
    for (const std::string& database : made_) sql("DROP DATABASE IF EXISTS " + quoted(database) + ";");
    if (server_) SocketServerTest::TearDown();
  }

  // The client's output of `text`, sent and read as UTF-8.
  std::string sql(const std::string& text) const { return live_.run("SET NAMES utf8mb4;\n" + text); }

  // A new database of the test's own.
  std::string database(const std::string& suffix) {
    const std::string name = base_ + suffix;
    sql("DROP DATABASE IF EXISTS " + quoted(name) + "; CREATE DATABASE " + quoted(name) + ";");
    made_.push_back(name);
    return name;
  }

  // The twins this server can hold, their databases made.
  std::vector<Twins> twins() {
    const std::string db = database("");
    std::vector<Twins> out;
    if (!folds_case_) out.push_back({"case", db, "Users", db, "users", {"USERS", "uSERS"}});
    out.push_back({"accent", db, "caf\xC3\xA9", db, "cafe", {"caf\xC3\xA8", "caf\xC3\xAB"}});
    if (!folds_case_) out.push_back({"database case", database("_Sch"), "t", database("_sch"), "t", {}});
    out.push_back({"database accent", database("_sch\xC3\xA9"), "t", database("_sche"), "t", {}});
    return out;
  }

  std::string table_params(const Twins& twins, const std::string& more = {}) const {
    std::string text = R"({"conn":)" + conn_ + R"(,"schema":)" + json_string(twins.schema) + R"(,"name":)" +
                       json_string(twins.name);
    if (!more.empty()) text += "," + more;
    return text + "}";
  }
  std::string result_of(std::string_view method, const std::string& params) {
    const Value reply = ask(method, params);
    return json_text(member(&reply, "result"));
  }

  // The text of a completed export of the table to `format`.
  std::string exported(const Twins& twins, const std::string& format) {
    const std::filesystem::path path = server_->home() / ("twin." + format);
    const Value started = ask("exportStart", R"({"conn":)" + conn_ + R"(,"spec":{"table":{"schema":)" +
                                                 json_string(twins.schema) + R"(,"name":)" + json_string(twins.name) +
                                                 R"(},"format":")" + format + R"(","scope":{"kind":"all"},"path":)" +
                                                 json_string(path.string()) + R"(,"overwrite":true,"options":{}}})");
    EXPECT_EQ(outcome_of(started), "ok") << json_text(&started);
    const std::string job = json_text(member(member(&started, "result"), "jobId"));
    const Value* ended = wait_job_push("job.ended", job);
    EXPECT_NE(json_text(member(ended, "data")).find("completed"), std::string::npos) << json_text(ended);
    return read_file(path);
  }

  // The result columns' origins of `query` run in tab `tab`, as JSON text.
  std::string origins(int tab, const std::string& query) {
    const Value started = ask("runQuery", R"({"conn":)" + conn_ + R"(,"tab":)" + std::to_string(tab) + R"(,"sql":)" +
                                              json_string(query) + R"(,"scope":"all","atomic":false})");
    const std::string job = json_text(member(member(&started, "result"), "jobId"));
    EXPECT_NE(wait_job_push("run.ended", job), nullptr) << json_text(&started);
    const Value state = ask("runState", R"({"conn":)" + conn_ + R"(,"tab":)" + std::to_string(tab) + "}");
    const Value* results = member(member(member(&state, "result"), "run"), "results");
    std::string out;
    if (results == nullptr || !results->is_array() || results->as_array().empty()) return json_text(&state);
    for (const Value& column : member(&results->as_array()[0], "columns")->as_array()) {
      out += json_text(member(&column, "origin")) + "\n";
    }
    return out;
  }

  LiveSqlServer live_;
  std::string base_;
  bool folds_case_ = false;
  std::string conn_;
  std::vector<std::string> made_;
};

TEST_F(MySqlNameTwinsLive, AKeylessTableBesideAKeyedTwinIsReadOnly) {
  const std::string refusal =
      "refused: This table has no primary key or unique key to find its rows by, so it is read only";
  for (const Twins& twins : twins()) {
    SCOPED_TRACE(twins.what);
    sql("CREATE TABLE " + twins.table() + " (id INT, v TEXT); INSERT INTO " + twins.table() +
        " VALUES (1, 'a'), (1, 'b'), (2, 'c');"
        "CREATE TABLE " + twins.twin() + " (id INT PRIMARY KEY); INSERT INTO " + twins.twin() + " VALUES (1);");
    const std::string opened = result_of("openTable", table_params(twins));
    EXPECT_EQ(opened.find(R"("pkOrdinal":1)"), std::string::npos) << opened;
    ASSERT_EQ(outcome_of(ask("page", table_params(twins, R"("offset":0,"limit":50)"))), "ok");
    EXPECT_EQ(outcome_of(ask("stageCell", table_params(twins, R"("key":["1"],"column":"v","value":"EDITED")"))),
              refusal);
    EXPECT_EQ(outcome_of(ask("deleteRows", table_params(twins, R"("keys":[["1"]])"))), refusal);
    EXPECT_EQ(sql("SELECT v FROM " + twins.table() + " ORDER BY v;"), "a\nb\nc\n");
  }
}

TEST_F(MySqlNameTwinsLive, KeyedTwinsEditAndExportOnlyTheirOwnColumns) {
  for (const Twins& twins : twins()) {
    SCOPED_TRACE(twins.what);
    sql("CREATE TABLE " + twins.table() + " (id INT PRIMARY KEY, v TEXT); INSERT INTO " + twins.table() +
        " VALUES (1, 'Upper');"
        "CREATE TABLE " + twins.twin() + " (id INT PRIMARY KEY, w INT); INSERT INTO " + twins.twin() +
        " VALUES (1, 7);");
    ASSERT_EQ(outcome_of(ask("openTable", table_params(twins))), "ok");
    const std::string page = result_of("page", table_params(twins, R"("offset":0,"limit":50)"));
    EXPECT_NE(page.find(R"("rows":[["1","Upper"]],"special":[],"keys":[["1"]])"), std::string::npos) << page;

    ASSERT_EQ(outcome_of(ask("stageCell", table_params(twins, R"("key":["1"],"column":"v","value":"edited")"))), "ok");
    const std::string saved = result_of("save", table_params(twins));
    EXPECT_NE(saved.find(R"("applied":{"updated":1,"inserted":0,"deleted":0})"), std::string::npos) << saved;
    EXPECT_EQ(sql("SELECT id, v FROM " + twins.table() + ";"), "1\tedited\n");
    EXPECT_EQ(sql("SELECT id, w FROM " + twins.twin() + ";"), "1\t7\n");

    EXPECT_EQ(exported(twins, "csv"), "id,v\n1,edited\n");
    // The SQL file puts the row back into the emptied table.
    const std::string script = exported(twins, "sql");
    sql("DELETE FROM " + twins.table() + ";");
    sql("USE " + quoted(twins.schema) + ";\n" + script);
    EXPECT_EQ(sql("SELECT id, v FROM " + twins.table() + ";"), "1\tedited\n") << script;
  }
}

TEST_F(MySqlNameTwinsLive, AResultOfATableKeepsItsKindBesideAViewTwin) {
  int tab = 0;
  for (const Twins& twins : twins()) {
    SCOPED_TRACE(twins.what);
    // Another table, of a name of its own in each round.
    const std::string other_name = "other" + std::to_string(tab);
    const std::string other = quoted(twins.schema) + "." + quoted(other_name);
    sql("CREATE TABLE " + twins.table() + " (id INT PRIMARY KEY); INSERT INTO " + twins.table() + " VALUES (1);"
        "CREATE TABLE " + other + " (k INT PRIMARY KEY); INSERT INTO " + other + " VALUES (2);"
        "CREATE VIEW " + twins.twin() + " AS SELECT k FROM " + other + ";");
    // Several view twins, so that whatever order the server lists them in,
    // one comes before the table.
    for (const std::string& name : twins.more_twins) {
      sql("CREATE VIEW " + quoted(twins.schema) + "." + quoted(name) + " AS SELECT k FROM " + other + ";");
    }
    // Two origins a result: the table and another one.
    const std::string table_origin = R"({"schema":)" + json_string(twins.schema) + R"(,"table":)" +
                                     json_string(twins.name) + R"(,"column":"id","view":false})";
    const std::string other_origin =
        R"({"schema":)" + json_string(twins.schema) + R"(,"table":)" + json_string(other_name) + R"(,"column":"k","view":false})";
    EXPECT_EQ(origins(++tab, "SELECT t.id, o.k FROM " + twins.table() + " t, " + other + " o"),
              table_origin + "\n" + other_origin + "\n");
    EXPECT_EQ(origins(++tab, "SELECT o.k, t.id FROM " + other + " o, " + twins.table() + " t"),
              other_origin + "\n" + table_origin + "\n");
  }
}

}  // namespace
