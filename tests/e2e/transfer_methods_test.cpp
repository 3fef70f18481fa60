// The data-transfer methods through the real server's "/ws": a row import
// from pasted text to its job's end on SQLite and PostgreSQL (problems and
// review, the refusals of importStart, a new table made by the import), and
// table exports with their files, overwrite rule and refusals.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "e2e/socket_session.h"
#include "support/process.h"
#include "support/test_servers.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_text;
using vesk::test::member;
using vesk::test::json_string;
using vesk::test::outcome_of;

// Drives the server's import and export methods through a socket session and checks the replies,
// the job pushes and what ends up on disk or in the database. An import goes through importParse,
// importMapping, importValidate and importStart in that order, each step passing on the draft id
// from the first; an export needs just exportStart. Both start methods answer with a job id while
// the work goes on, so the helpers wait for that job's end before a test looks at a file or table.
// Each test sets up its own database and reads results back by its own means: file bytes, the
// SQLite library or psql.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Ids, targets and scopes travel through these helpers as ready JSON text and are pasted into
// requests unchanged, while free text such as CSV, names and paths goes through json_string first.
// Helpers that return a value check with EXPECT, because GoogleTest's ASSERT macros work only in
// functions returning void.
class TransferMethodsOverSocket : public vesk::test::SocketServerTest {
 protected:
  // Gives JSON text, not the plain value: numbers and booleans come out bare (a draft id can go
  // straight into the next request, and a flag compares with "true"), while strings keep their
  // quotes.
  static std::string result_member(const Value& reply, std::string_view key) {
    return json_text(member(member(&reply, "result"), key));
  }

  // The job's payloads in order, up to its end; then the end's data.
  std::vector<std::string> job_payloads(const std::string& job, std::string* ended = nullptr) {
    // Waiting first means the job's earlier pushes are already collected when the loop below reads
    // them.
    const Value* end = wait_job_push("job.ended", job);
    std::vector<std::string> payloads;
    for (const Value& push : pushes()) {
      // The end is recognised by its address, so `end` has to point into pushes() itself; a copy
      // would not match. If the wait gave null, the loop runs through everything collected and
      // `ended` is left as it was.
      if (&push == end) break;
      const Value* data = member(&push, "data");
      // Pushes of other jobs on the same socket are passed over. The event name is compared with
      // its quotes, since json_text keeps them.
      if (json_text(member(data, "jobId")) == job && json_text(member(&push, "event")) == R"("job.progress")") {
        payloads.push_back(json_text(member(data, "data")));
      }
    }
    if (end && ended) *ended = json_text(member(end, "data"));
    return payloads;
  }

  // An empty password sends no password object, which is how the SQLite tests connect.
  std::string connect(const std::string& spec, const std::string& password = {}) {
    return save_and_connect("Shop", spec, password.empty() ? "" : R"({"kind":"set","value":)" + json_string(password) + "}");
  }

  // A draft of the pasted CSV text: its id.
  std::string parse(const std::string& conn, std::string_view csv) {
    // json_string turns the line breaks and quotes of the CSV into escapes; pasted raw they would
    // break the request's JSON.
    Value parsed = ask("importParse", R"({"conn":)" + conn + R"(,"format":"csv","text":)" + json_string(csv) + "}");
    EXPECT_EQ(outcome_of(parsed), "ok") << json_text(&parsed);
    return result_member(parsed, "draftId");
  }
  // Returns the whole reply, so a caller can look at the mapping, at createsTable or at a refusal.
  Value map(const std::string& draft, const std::string& target) {
    return ask("importMapping", R"({"draftId":)" + draft + R"(,"target":)" + target + "}");
  }
  // Serves importValidate, importStart and importDiscard, which take nothing but the draft's id.
  Value draft_method(std::string_view method, const std::string& draft) {
    return ask(method, R"({"draftId":)" + draft + "}");
  }

  // Imports `csv` into a new table `schema`.`name` and runs the job to its
  // end: the payloads and the job's end.
  std::vector<std::string> import_new_table(const std::string& conn, std::string_view csv, const std::string& schema,
                                            const std::string& name, std::string* ended) {
    const std::string draft = parse(conn, csv);
    Value mapped = map(draft, R"({"kind":"new","schema":)" + json_string(schema) + R"(,"name":)" + json_string(name) + "}");
    EXPECT_EQ(outcome_of(mapped), "ok") << json_text(&mapped);
    EXPECT_EQ(result_member(mapped, "createsTable"), "true");
    Value validated = draft_method("importValidate", draft);
    EXPECT_EQ(result_member(validated, "ready"), "true") << json_text(&validated);
    // A new table's validation also returns the statement that will create it; JSON null here
    // would mean the import had no table to make.
    EXPECT_NE(result_member(validated, "createSql"), "null");
    Value started = draft_method("importStart", draft);
    EXPECT_EQ(outcome_of(started), "ok") << json_text(&started);
    std::vector<std::string> payloads = job_payloads(result_member(started, "jobId"), ended);
    // A completed import uses up its draft. This has to come after job_payloads, as importStart
    // answers before the job has ended.
    EXPECT_EQ(outcome_of(draft_method("importValidate", draft)), "notFound: This import is no longer available");
    return payloads;
  }

};

// The engine works on a file, so host and user stay empty; the path is escaped because it may hold
// characters JSON reserves.
std::string sqlite_spec(const std::filesystem::path& file) {
  return R"({"engine":"sqlite","host":"","user":"","file":)" + json_string(file.string()) +
         R"(,"ssl":"prefer","readOnly":false,"tls":{}})";
}

TEST_F(TransferMethodsOverSocket, AnSqliteImportIsCheckedThenRunIntoANewTable) {
  const auto file = server_->home() / "shop.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The test's own handle is closed before the server opens the file, so no second connection can
  // hold a lock on it.
  sqlite3_close(db);
  const std::string conn = connect(sqlite_spec(file));

  // Refusals of the handler itself.
  EXPECT_EQ(outcome_of(ask("importParse", R"({"conn":)" + conn + R"(,"format":"csv"})")),
            "refused: Give a file path or the text to import, not both");
  EXPECT_EQ(outcome_of(ask("importParse", R"({"conn":)" + conn + R"(,"format":"csv","text":"a","options":{"delimiter":";;"}})")),
            "refused: The delimiter must be one character");
  // Discarding an id that no draft has is answered with false, not with an error.
  EXPECT_EQ(result_member(draft_method("importDiscard", "987"), "discarded"), "false");

  // A bad integer, a missing name and a repeated key, each on its own row.
  const std::string draft = parse(conn, "id,name\n10,a\nx,b\n11,\n12,c\n12,d\n");
  Value mapped = map(draft, R"({"kind":"existing","schema":"main","name":"items"})");
  ASSERT_EQ(outcome_of(mapped), "ok") << json_text(&mapped);
  // Source columns are counted from 0, in the order of the CSV header.
  EXPECT_EQ(result_member(mapped, "mapping"), R"([{"kind":"source","column":0},{"kind":"source","column":1}])");
  // Mapping alone does not open the way to importStart; the same refusal comes again below, after
  // a validation that found errors.
  EXPECT_EQ(outcome_of(draft_method("importStart", draft)), "refused: Validate this import before importing");
  Value checked = draft_method("importValidate", draft);
  ASSERT_EQ(outcome_of(checked), "ok") << json_text(&checked);
  EXPECT_EQ(result_member(checked, "ready"), "false");
  std::vector<std::string> problems;
  for (const Value& problem : member(member(&checked, "result"), "problems")->as_array()) {
    problems.push_back(json_text(member(&problem, "severity")) + " " + json_text(member(&problem, "text")));
  }
  // Rows are counted from 1 after the header: "10,a" is row 1, "x,b" row 2, "11," row 3, and
  // "12,d" is row 5, repeating the 12 of row 4. The repeated key is a warning, as the database is
  // left to refuse it, while the other two are errors.
  EXPECT_EQ(problems, (std::vector<std::string>{R"("error" "Row 2, id: Use a whole number")",
                                                R"("error" "Row 3, name: This field needs a value")",
                                                R"("warning" "Row 5: Repeats 12 of row 4; the database will refuse it")"}));
  EXPECT_EQ(outcome_of(draft_method("importStart", draft)), "refused: Validate this import before importing");
  EXPECT_EQ(result_member(draft_method("importDiscard", draft), "discarded"), "true");

  std::string ended;
  const std::vector<std::string> payloads =
      import_new_table(conn, "code,label\nA1,first\nA2,second\n", "main", "fresh", &ended);
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads.back(),
            R"({"type":"imported","rows":2,"message":"Imported 2 rows in one committed transaction","table":{"schema":"main","name":"fresh"},"created":true})");
  EXPECT_NE(ended.find(R"("completed")"), std::string::npos) << ended;

  // Opened afresh from outside the server, so the rows seen are those the import committed.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  std::string rows;
  sqlite3_exec(
      db, "SELECT code || '=' || label FROM fresh ORDER BY code",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += std::string(values[0]) + ";";
        // Zero tells sqlite3_exec to go on with the next row; any other value would end the query
        // early.
        return 0;
      },
      &rows, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(rows, "A1=first;A2=second;");
}

// A file whose draft reply passes the frame limit answers "tooLarge"
// without the draft's id; the draft goes with it, as nobody could use or
// discard it. Ids are handed out in order, so the next draft's id tells
// which one it was.
TEST_F(TransferMethodsOverSocket, ADraftWhoseReplyIsTooLargeIsNotKept) {
  const auto file = server_->home() / "shop.sqlite";
  sqlite3* db = nullptr;
  // No table is created, as parsing needs a connection but no target.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_close(db);
  const std::string conn = connect(sqlite_spec(file));

  const auto wide = server_->home() / "wide.csv";
  {
    // The inner block closes the stream, and so flushes the file, before the server is asked to
    // read it.
    std::ofstream out(wide, std::ios::binary);
    const std::string padding(240, 'c');
    // Each name is 240 padding characters plus its index, which keeps the names distinct. With
    // 70,000 of them and the commas between, the header alone comes to about 17.2 MB.
    for (int c = 0; c < 70'000; ++c) out << (c ? "," : "") << padding << c;
    out << '\n';
    for (int c = 0; c < 70'000; ++c) out << (c ? ",1" : "1");
    out << '\n';
  }
  const Value too_large =
      ask("importParse", R"({"conn":)" + conn + R"(,"format":"csv","path":)" + json_string(wide.string()) + "}");
  EXPECT_TRUE(outcome_of(too_large).starts_with("tooLarge: The reply is ")) << outcome_of(too_large);
  const std::string next = parse(conn, "a\n1\n");
  // If `next` is 2, the draft of the failed reply was 1. This relies on nothing else having made a
  // draft in between.
  const std::string dropped = std::to_string(std::stoull(next) - 1);
  EXPECT_EQ(result_member(draft_method("importDiscard", dropped), "discarded"), "false");
  // Shows that discarding a draft that does exist answers true, so the false above really means
  // the draft is gone.
  EXPECT_EQ(result_member(draft_method("importDiscard", next), "discarded"), "true");
}

TEST_F(TransferMethodsOverSocket, ATableIsExportedOnlyWhereTheOwnerMaySave) {
  const auto file = server_->home() / "shop.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT);"
                         "INSERT INTO items VALUES (1, 'pen'), (2, NULL), (3, 'pad')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string conn = connect(sqlite_spec(file));
  const auto out = server_->home() / "items.csv";
  // `scope` and `options` are raw JSON and `path` is plain text. The default "{}" makes no choice
  // of its own about the byte order mark, which the settings checks below depend on.
  auto spec = [&](const std::string& path, std::string_view scope, bool overwrite, std::string_view options = "{}") {
    return R"({"conn":)" + conn + R"(,"spec":{"table":{"schema":"main","name":"items"},"format":"csv","scope":)" +
           std::string(scope) + R"(,"path":)" + json_string(path) + R"(,"overwrite":)" + (overwrite ? "true" : "false") +
           R"(,"options":)" + std::string(options) + "}}";
  };
  auto export_to = [&](const std::string& params, std::string* ended) {
    Value started = ask("exportStart", params);
    EXPECT_EQ(outcome_of(started), "ok") << json_text(&started);
    return job_payloads(result_member(started, "jobId"), ended);
  };

  std::string ended;
  // Overwrite can be false here because the file does not exist yet; the same request is refused
  // once it does.
  std::vector<std::string> payloads = export_to(spec(out.string(), R"({"kind":"all"})", false), &ended);
  ASSERT_FALSE(payloads.empty());
  const std::string all = read_file(out);
  // The NULL name is written as an empty field, so row 2 ends right after its comma.
  EXPECT_EQ(all, "id,name\n1,pen\n2,\n3,pad\n");
  // `bytes` must match the file as written: 8 for the header line, then 6, 3 and 6 for the rows,
  // 23 in all.
  EXPECT_EQ(payloads.back(), R"({"type":"exported","rows":3,"bytes":)" + std::to_string(all.size()) + R"(,"path":)" +
                                 json_string(out.string()) + "}");
  EXPECT_NE(ended.find(R"("completed")"), std::string::npos) << ended;

  // No overwrite unasked; asked, the selected rows replace the file.
  EXPECT_NE(outcome_of(ask("exportStart", spec(out.string(), R"({"kind":"all"})", false))), "ok");
  export_to(spec(out.string(), R"({"kind":"selected","columns":["id"],"rows":[["3"]]})", true, R"({"bom":true})"), nullptr);
  // The three bytes before "id" are the UTF-8 byte order mark. A C++ hex escape runs on through
  // every hex digit that follows; "i" is not one, but a header starting with a to f would need the
  // literal split after \xBF.
  EXPECT_EQ(read_file(out), "\xEF\xBB\xBFid,name\n3,pad\n");
  export_to(spec(out.string(),
                 R"({"kind":"filtered","query":{"filters":[{"column":"name","op":"Contains","value":"p"}]}})", true),
            nullptr);
  // "pen" and "pad" contain a p; the NULL name does not match the filter.
  EXPECT_EQ(read_file(out), "id,name\n1,pen\n3,pad\n");

  // Without its own choice an export follows the tables setting; its own
  // choice wins over the setting.
  ASSERT_EQ(outcome_of(ask("patchSettings", R"({"tables":{"exportBom":true}})")), "ok");
  export_to(spec(out.string(), R"({"kind":"all"})", true), nullptr);
  EXPECT_EQ(read_file(out), "\xEF\xBB\xBFid,name\n1,pen\n2,\n3,pad\n");
  export_to(spec(out.string(), R"({"kind":"all"})", true, R"({"bom":false})"), nullptr);
  // `all` was read before the setting changed, so equality shows the export's own false won over
  // the setting's true.
  EXPECT_EQ(read_file(out), all);

  // Overwrite is true in each case, so an existing file cannot be the cause of a refusal. An empty
  // expected text means just the "refused: " start is checked, as for the path inside the server's
  // data folder.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {spec("items.csv", R"({"kind":"all"})", true), "refused: The path to save to must be absolute"},
      {spec(out.string(), R"({"kind":"selected","columns":["id"],"rows":[]})", true),
       "refused: Select database rows in Data before choosing Selected rows"},
      {spec((server_->data() / "items.csv").string(), R"({"kind":"all"})", true), ""},
  };
  for (const auto& [params, expected] : refusals) {
    const std::string got = outcome_of(ask("exportStart", params));
    if (expected.empty()) {
      EXPECT_TRUE(got.starts_with("refused: ")) << got;
    } else {
      EXPECT_EQ(got, expected);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(server_->data() / "items.csv"));
  // No part folder is left beside the destination.
  for (const auto& entry : std::filesystem::directory_iterator(server_->home())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
}

TEST_F(TransferMethodsOverSocket, APostgresImportCreatesItsTableAndCommitsEveryRow) {
  VESK_REQUIRE_POSTGRES(pg);
  // The process id keeps test processes running at the same time on one server out of each other's
  // schema.
  const std::string schema = "transfer_e2e_" + std::to_string(::getpid());
  // Runs SQL in a separate session, which sees just what the import has committed. -X skips the
  // user's psqlrc, and -q, -t and -A leave bare values, so the output can be compared whole; it
  // ends with a line break.
  auto psql = [&](const std::string& sql) {
    vesk::test::ProcessOptions options;
    // The password goes through the environment, which keeps it off psql's command line.
    options.env = {{"PGPASSWORD", pg.password}, {"PGSSLROOTCERT", pg.ca_file}, {"PATH", "/usr/bin:/bin"}};
    const auto ran = vesk::test::run_process({"/usr/bin/psql", "-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-h",
                                              pg.host, "-p", std::to_string(pg.port), "-U", pg.user, "-d", pg.database,
                                              "-c", sql},
                                             options);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    return ran.out;
  };
  // An ASSERT that fails returns before the drop at the end of the test, so a schema of this name
  // may be left from an earlier process with the same id.
  psql("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema + "; CREATE TABLE " + schema +
       ".stock (id int PRIMARY KEY, qty int NOT NULL)");
  const std::string spec = R"({"engine":"postgres","host":")" + pg.host + R"(","port":)" + std::to_string(pg.port) +
                           R"(,"user":")" + pg.user + R"(","database":")" + pg.database +
                           R"(","ssl":"prefer","readOnly":false,"tls":{}})";
  const std::string conn = connect(spec, pg.password);

  // A bad integer and a repeated key land on their own rows.
  const std::string draft = parse(conn, "id,qty\n1,5\n2,many\n1,7\n");
  ASSERT_EQ(outcome_of(map(draft, R"({"kind":"existing","schema":)" + json_string(schema) + R"(,"name":"stock"})")), "ok");
  Value checked = draft_method("importValidate", draft);
  std::vector<std::string> problems;
  for (const Value& problem : member(member(&checked, "result"), "problems")->as_array()) {
    problems.push_back(json_text(member(&problem, "text")));
  }
  EXPECT_EQ(problems, (std::vector<std::string>{R"("Row 2, qty: Use a whole number")",
                                                R"("Row 3: Repeats 1 of row 1; the database will refuse it")"}));

  // The same rows fixed go in whole.
  const std::string fixed = parse(conn, "id,qty\n1,5\n2,6\n3,7\n");
  ASSERT_EQ(outcome_of(map(fixed, R"({"kind":"existing","schema":)" + json_string(schema) + R"(,"name":"stock"})")), "ok");
  Value ready = draft_method("importValidate", fixed);
  EXPECT_EQ(result_member(ready, "ready"), "true") << json_text(&ready);
  // The review lists the rows in source order as pairs of target column and value, with integers
  // still shown as text.
  EXPECT_EQ(result_member(ready, "review"),
            R"([[{"column":"id","value":"1"},{"column":"qty","value":"5"}],[{"column":"id","value":"2"},{"column":"qty","value":"6"}],[{"column":"id","value":"3"},{"column":"qty","value":"7"}]])");
  Value started = draft_method("importStart", fixed);
  ASSERT_EQ(outcome_of(started), "ok") << json_text(&started);
  std::string ended;
  std::vector<std::string> payloads = job_payloads(result_member(started, "jobId"), &ended);
  ASSERT_FALSE(payloads.empty());
  EXPECT_TRUE(payloads.back().starts_with(R"({"type":"imported","rows":3,)")) << payloads.back();
  EXPECT_EQ(psql("SELECT string_agg(id || '=' || qty, ';' ORDER BY id) FROM " + schema + ".stock"), "1=5;2=6;3=7\n");

  // A new table, made by the import itself.
  payloads = import_new_table(conn, "sku,note\nS1,x\nS2,\n", schema, "notes", &ended);
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads.back(), R"({"type":"imported","rows":2,"message":"Imported 2 rows in one committed transaction","table":{"schema":")" +
                                 schema + R"(","name":"notes"},"created":true})");
  // The empty note of "S2," arrives as NULL rather than as an empty string; coalesce makes the two
  // distinguishable in the output.
  EXPECT_EQ(psql("SELECT string_agg(sku || '=' || coalesce(note, 'NULL'), ';' ORDER BY sku) FROM " + schema + ".notes"),
            "S1=x;S2=NULL\n");
  psql("DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace
