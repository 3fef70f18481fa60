// Query tabs through the real server's "/ws": runs on a SQLite file with
// the pushes that follow them, the questions a run asks before it starts,
// the job methods and the tab's run state.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "e2e/query_socket_fixture.h"

namespace {

using vesk::base::json::Value;
using vesk::test::json_text;
using vesk::test::member;

// Adds two helpers to the shared socket fixture: one makes a small SQLite shop and connects to it,
// the other waits until the workspace shows a tab's transaction. Most tests start a run, take its
// job id from the reply and wait for job.ended before they look at results, because the reply to
// runQuery comes before the work is done. The same job id then names the run in requests for its
// held result. Handles and ids stay JSON text, ready to be spliced into the next request.
class QueryMethodsOverSocket : public vesk::test::QuerySocketFixture {
 protected:
  // Waits for the workspace push that marks tab `tab_id` (JSON text) as in
  // a transaction: the close tasks count the tabs by that mark.
  bool transaction_marked(const std::string& tab_id) {
    // Judges one push at a time. A workspace push that lacks the tab, or shows it unmarked, gives
    // false, so the wait goes on to a later push.
    auto marked = [&](const Value& push) {
      if (json_text(member(&push, "event")) != R"("workspace")") return false;
      const Value* tabs = member(member(&push, "data"), "tabs");
      if (!tabs || !tabs->is_array()) return false;
      for (const Value& entry : tabs->as_array()) {
        if (json_text(member(&entry, "id")) == tab_id) return json_text(member(&entry, "transaction")) == "true";
      }
      return false;
    };
    return socket_->wait_push(marked, "the tab's transaction mark") != nullptr;
  }

  // A SQLite file with three items, saved and connected: its handle.
  std::string connect_shop() {
    const auto path = server_->home() / "shop.sqlite";
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // SQLite numbers the rows itself: pen is 1, ink 2 and pad 3. The exact results in the tests
    // below rest on these ids and on there being three rows.
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT);"
                           "INSERT INTO items(name) VALUES ('pen'), ('ink'), ('pad')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The test's own handle is closed before the server connects to the file.
    sqlite3_close(db);
    return connect_sqlite_file("Shop", path);
  }
};

TEST_F(QueryMethodsOverSocket, ARunStartsAndItsEventsAndStateFollow) {
  const std::string conn = connect_shop();
  Value started = ask("runQuery", run_params(conn, 1, "SELECT id, name FROM items ORDER BY id"));
  ASSERT_EQ(outcome(started), "ok") << json_text(&started);
  EXPECT_EQ(json_text(member(member(&started, "result"), "status")), R"("started")");
  // Kept as JSON text: it is compared with the jobId of later pushes and replies as it stands.
  const std::string job = json_text(member(member(&started, "result"), "jobId"));

  const Value* ended = wait_push("run.ended", job);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(json_text(member(member(member(ended, "data"), "outcome"), "state")), R"("completed")");
  // The scope is one string made of handle and tab: handle 7 with tab 1 gives "7/1", quotes
  // included.
  EXPECT_EQ(json_text(member(ended, "scope")), '"' + conn + "/1\"");
  EXPECT_NE(json_text(member(member(ended, "data"), "summary")), "null");
  // The run's end and the job's end are separate pushes. Waiting for both means the events read
  // next cover the run up to its job's end.
  ASSERT_NE(wait_push("job.ended", job), nullptr);
  // The run's statement reaches the tab once, before the run's end.
  const std::vector<std::string> events = events_of(job);
  EXPECT_EQ(std::count(events.begin(), events.end(), R"("run.statement")"), 1) << ::testing::PrintToString(events);
  EXPECT_NE(std::find(events.begin(), events.end(), R"("job.progress")"), events.end());

  Value state = ask("runState", R"({"conn":)" + conn + R"(,"tab":1})");
  ASSERT_EQ(outcome(state), "ok") << json_text(&state);
  const Value* result = member(&state, "result");
  EXPECT_EQ(json_text(member(result, "running")), "false");
  // The job id at the top level belongs to a job still running, so it is null by now, while the
  // finished run below keeps its own.
  EXPECT_EQ(json_text(member(result, "jobId")), "null");
  EXPECT_EQ(json_text(member(member(result, "run"), "jobId")), job);
  EXPECT_EQ(json_text(member(member(result, "run"), "settled")), "true");
  EXPECT_EQ(json_text(member(member(result, "run"), "offline")), "false");
  // The single SELECT is result 0, and it counts the three items of the shop.
  EXPECT_EQ(json_text(member(&member(member(result, "run"), "results")->as_array()[0], "rowCount")), "3");

  // Another tab never ran: no run, no job, an idle transaction.
  Value other = ask("runState", R"({"conn":)" + conn + R"(,"tab":2})");
  // The whole reply is compared, so a new or renamed field in the run state shows up here. Asking
  // about a tab without a session does not open one: sessionOpen stays false.
  EXPECT_EQ(json_text(member(&other, "result")),
            R"({"running":false,"busy":false,"jobId":null,"run":null,"transaction":{"state":"idle","pendingStatements":0,"sessionOpen":false,"notice":null}})");
}

TEST_F(QueryMethodsOverSocket, RunsThatAskFirstAndRunsThatAreRefused) {
  const std::string conn = connect_shop();
  // :b appears twice but is asked for once, at the place where it first appears.
  Value params = ask("runQuery", run_params(conn, 1, "SELECT :b, :a, :b"));
  EXPECT_EQ(json_text(member(&params, "result")), R"({"status":"needsParams","names":[":b",":a"],"remembered":{}})");

  Value given = ask("runQuery", run_params(conn, 1, "SELECT :b, :a, :b", R"(,"params":{":b":"2",":a":"x"})"));
  ASSERT_EQ(outcome(given), "ok") << json_text(&given);
  // The run that supplied the values is over before the next one asks what is remembered.
  ASSERT_NE(wait_push("job.ended", json_text(member(member(&given, "result"), "jobId"))), nullptr);
  // The remembered values come back in name order.
  Value again = ask("runQuery", run_params(conn, 1, "SELECT :b, :a, :c"));
  // :c has no value yet, so this run asks again instead of starting, and offers the two values
  // given before.
  EXPECT_EQ(json_text(member(member(&again, "result"), "remembered")), R"({":a":"x",":b":"2"})");

  // A NUL would end the text early for the database.
  Value nul = ask("runQuery", run_params(conn, 1, "SELECT 1\\u0000 x"));
  // The doubled backslash sends the JSON escape for a NUL, not the character itself, so the NUL
  // comes into being when the server parses the request.
  EXPECT_EQ(outcome(nul), R"("refused": "SQL text cannot hold a NUL character")");

  Value confirm = ask("runQuery", run_params(conn, 1, "DELETE FROM items"));
  EXPECT_EQ(json_text(member(member(&confirm, "result"), "status")), R"("needsConfirm")");
  EXPECT_EQ(json_text(member(&member(member(&confirm, "result"), "dangers")->as_array()[0], "kind")), R"("unbounded")");
  // No job id means that no run was started: the rows stay until the DELETE is confirmed.
  EXPECT_EQ(member(member(&confirm, "result"), "jobId"), nullptr);
}

TEST_F(QueryMethodsOverSocket, ABusyTabRefusesAndStopRunStopsOnlyItsRun) {
  const std::string conn = connect_shop();
  // Counting to two billion keeps the query busy far longer than the checks below take, so it has
  // to be stopped. It also needs no table of its own.
  const std::string slow =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) SELECT count(*) FROM c";
  Value started = ask("runQuery", run_params(conn, 1, slow));
  ASSERT_EQ(outcome(started), "ok") << json_text(&started);
  const std::string job = json_text(member(member(&started, "result"), "jobId"));
  // The same connection with another tab: the limit of one run at a time holds for a tab, not for
  // the connection.
  Value beside = ask("runQuery", run_params(conn, 2, slow));
  ASSERT_EQ(outcome(beside), "ok") << json_text(&beside);
  const std::string other_job = json_text(member(member(&beside, "result"), "jobId"));

  EXPECT_EQ(outcome(ask("runQuery", run_params(conn, 1, "SELECT 1"))),
            R"("refused": "This tab is already running a query.")");
  EXPECT_EQ(outcome(ask("beginTx", R"({"conn":)" + conn + R"(,"tab":1})")),
            R"("refused": "A query is running in this tab. Stop it first.")");

  Value jobs = ask("listJobs");
  std::vector<std::string> listed;
  for (const Value& entry : member(member(&jobs, "result"), "jobs")->as_array()) {
    // Makes one line per job from its id, kind and tab. Job 12 in tab 1 reads 12 "run" 1, with the
    // quotes of the JSON string kept.
    listed.push_back(json_text(member(&entry, "jobId")) + " " + json_text(member(&entry, "kind")) + " " +
                     json_text(member(member(&entry, "scope"), "tab")));
  }
  // The jobs are expected in the order they were started.
  EXPECT_EQ(listed, (std::vector<std::string>{job + R"( "run" 1)", other_job + R"( "run" 2)"}));

  Value state = ask("runState", R"({"conn":)" + conn + R"(,"tab":1})");
  EXPECT_EQ(json_text(member(member(&state, "result"), "running")), "true");
  EXPECT_EQ(json_text(member(member(&state, "result"), "jobId")), job);

  // stopRun goes by tab and tells how many jobs it stopped; cancel, used further down, goes by job
  // id.
  EXPECT_EQ(result_of("stopRun", R"({"conn":)" + conn + R"(,"tab":1})"), R"({"stopped":1})");
  // The reply to stopRun does not show how the job ended. The state comes with this push, and it
  // must be cancelled, not completed.
  const Value* ended = wait_push("job.ended", job);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(json_text(member(member(member(ended, "data"), "outcome"), "state")), R"("cancelled")");
  // The other tab's run goes on until it is cancelled by id.
  Value still = ask("runState", R"({"conn":)" + conn + R"(,"tab":2})");
  EXPECT_EQ(json_text(member(member(&still, "result"), "running")), "true");
  EXPECT_EQ(result_of("cancel", R"({"jobId":)" + other_job + "}"), R"({"known":true})");
  ASSERT_NE(wait_push("job.ended", other_job), nullptr);
  // An id that belongs to no job is answered with known false, not with an error.
  EXPECT_EQ(result_of("cancel", R"({"jobId":987654})"), R"({"known":false})");
}

TEST_F(QueryMethodsOverSocket, ClosingATabsSessionRollsBackItsOpenTransaction) {
  const std::string conn = connect_shop();
  const std::string tab = R"({"conn":)" + conn + R"(,"tab":4})";
  // No session yet: nothing to end.
  EXPECT_EQ(result_of("closeSession", tab), R"({"jobsCancelled":0,"sessionClosed":false,"rolledBack":false})");

  // The transaction is opened first, so the INSERT below runs inside it and is not committed by
  // itself.
  ASSERT_EQ(outcome(ask("beginTx", tab)), "ok");
  Value inserted = ask("runQuery", run_params(conn, 4, "INSERT INTO items(name) VALUES ('cap')"));
  ASSERT_EQ(outcome(inserted), "ok") << json_text(&inserted);
  // The INSERT has to be over before the session is closed, or the close could find a job to
  // cancel and jobsCancelled would not be 0.
  ASSERT_NE(wait_push("job.ended", json_text(member(member(&inserted, "result"), "jobId"))), nullptr);

  EXPECT_EQ(result_of("closeSession", tab), R"({"jobsCancelled":0,"sessionClosed":true,"rolledBack":true})");
  // Asking about the tab after its session is gone still works and reports an idle transaction.
  const Value state = ask("transactionState", tab);
  EXPECT_EQ(json_text(member(member(member(&state, "result"), "transaction"), "state")), R"("idle")");
  // Read from the file itself: the row went with the transaction.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((server_->home() / "shop.sqlite").c_str(), &db), SQLITE_OK);
  // Starts at -1 so that a query that failed cannot be taken for a count.
  int rows = -1;
  // SQLite calls the lambda once per row, here once, with the values as text. Returning 0 lets the
  // query go on; another value would abort it.
  sqlite3_exec(
      db, "SELECT count(*) FROM items",
      [](void* out, int, char** values, char**) {
        *static_cast<int*>(out) = std::atoi(values[0]);
        return 0;
      },
      &rows, nullptr);
  sqlite3_close(db);
  // A committed INSERT would have made it four.
  EXPECT_EQ(rows, 3);
}

TEST_F(QueryMethodsOverSocket, RestartingAConnectionWithAnOpenTransactionAsksFirst) {
  const std::string conn = connect_shop();
  // The id of the saved connection, not the handle in conn: openTab and restartConnection take the
  // id, while query requests take the handle. It carries its JSON quotes.
  const std::string id = saved_ids_.back();
  // The other tests use tab numbers that no openTab call made. Here the tab must exist in the
  // workspace, since that is where its transaction mark is looked up.
  Value opened = ask("openTab", R"({"connection":)" + id + R"(,"kind":"query"})");
  ASSERT_EQ(outcome(opened), "ok") << json_text(&opened);
  const std::string tab_id = json_text(member(member(&opened, "result"), "id"));
  const std::string tab = R"({"conn":)" + conn + R"(,"tab":)" + tab_id + "}";
  ASSERT_EQ(outcome(ask("beginTx", tab)), "ok");
  // The mark arrives by a push of its own after beginTx has answered. A restart sent before it
  // could find no open transaction to ask about.
  ASSERT_TRUE(transaction_marked(tab_id));

  Value refused = ask("restartConnection", R"({"id":)" + id + R"(,"force":false})");
  EXPECT_EQ(json_text(member(member(&refused, "error"), "kind")), R"("refused")") << json_text(&refused);
  // The refusal also carries the number of open transactions, here the one begun above.
  EXPECT_EQ(json_text(member(member(member(&refused, "error"), "unsaved"), "transactions")), "1") << json_text(&refused);
  // Nothing was closed: the transaction is still open on the same handle.
  const Value kept = ask("transactionState", tab);
  EXPECT_EQ(json_text(member(member(member(&kept, "result"), "transaction"), "state")), R"("open")");

  // The same request with force set goes through although the transaction is still open, and the
  // reply already shows the connection up again.
  Value forced = ask("restartConnection", R"({"id":)" + id + R"(,"force":true})");
  ASSERT_EQ(outcome(forced), "ok") << json_text(&forced);
  EXPECT_EQ(json_text(member(member(&forced, "result"), "state")), R"("connected")") << json_text(&forced);
}

TEST_F(QueryMethodsOverSocket, AHeldResultIsPagedReadCountedCopiedAndExported) {
  const std::string conn = connect_shop();
  Value started = ask("runQuery", run_params(conn, 1, "SELECT id, name FROM items ORDER BY id"));
  ASSERT_EQ(outcome(started), "ok") << json_text(&started);
  const std::string run = json_text(member(member(&started, "result"), "jobId"));
  ASSERT_NE(wait_push("job.ended", run), nullptr);
  // Left without its closing brace so that each request can add its own fields; requests without
  // extra fields add just the brace.
  const std::string ref = R"({"conn":)" + conn + R"(,"tab":1,"run":)" + run + R"(,"index":0)";

  // Offset 1 skips pen. rowIds count from 0 in the held result, so ink and pad are 1 and 2
  // although their id column says 2 and 3. fullCount is null until a count has run.
  EXPECT_EQ(result_of("resultRows", ref + R"(,"offset":1,"limit":5})"),
            R"({"columns":[{"name":"id","typeName":"INTEGER"},{"name":"name","typeName":"TEXT"}],)"
            R"("rows":[["2","ink"],["3","pad"]],"rowIds":[1,2],"keys":[null,null],"offset":1,"total":3,"held":3,)"
            R"("capped":false,"fullCount":null,"special":[]})");
  // The filter ignores case: "P" keeps pen and pad and drops ink. Sorting by column 1, the name,
  // in descending order puts pen first.
  Value sorted = ask("resultRows", ref + R"(,"offset":0,"limit":5,"sort":{"column":1,"dir":"desc"},"filter":"P"})");
  EXPECT_EQ(json_text(member(member(&sorted, "result"), "rows")), R"([["1","pen"],["3","pad"]])");
  EXPECT_EQ(outcome(ask("resultRows", ref + R"(,"offset":0,"limit":5,"sort":{"column":7,"dir":"asc"}})")),
            R"("refused": "That column is not in the result")");
  EXPECT_EQ(result_of("resultCell", ref + R"(,"row":1,"column":1})"), R"({"value":"ink"})");
  // Rows count from 0, so row 3 is the first one past the end of three.
  EXPECT_EQ(outcome(ask("resultCell", ref + R"(,"row":3,"column":0})")),
            R"("refused": "That row or column is outside the result")");

  // Ranges include both ends and are copied in the order given, not in row order: row 2, pad,
  // comes before row 0, pen. The header line has just the chosen column and is not counted in
  // rows.
  EXPECT_EQ(result_of("copyResult", ref + R"(,"format":"csv","rows":[{"from":2,"to":2},{"from":0,"to":0}],"columns":[1]})"),
            R"({"text":"name\npad\npen\n","rows":2})");
  // An empty list of rows is refused; it does not stand for the whole result.
  EXPECT_EQ(outcome(ask("copyResult", ref + R"(,"format":"csv","rows":[]})")), R"("refused": "Select the rows to copy")");

  // Counting is a job of its own. Its reply brings just the job id, and the number shows up as
  // fullCount in a page read after the job has ended.
  Value counting = ask("countAll", ref + "}");
  ASSERT_EQ(outcome(counting), "ok") << json_text(&counting);
  const std::string count_job = json_text(member(member(&counting, "result"), "jobId"));
  const Value* counted = wait_push("job.ended", count_job);
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(json_text(member(member(member(counted, "data"), "outcome"), "state")), R"("completed")");
  Value page = ask("resultRows", ref + R"(,"offset":0,"limit":1})");
  EXPECT_EQ(json_text(member(member(&page, "result"), "fullCount")), "3");
  // All three rows were held from the start, so there is nothing left to fetch.
  EXPECT_EQ(outcome(ask("fetchMore", ref + "}")), R"("refused": "Every row of this result is already loaded.")");

  const auto target = server_->home() / "items.json";
  Value exporting = ask("exportResult", ref + R"(,"format":"json","path":")" + target.string() + R"("})");
  ASSERT_EQ(outcome(exporting), "ok") << json_text(&exporting);
  const Value* exported = wait_push("job.ended", json_text(member(member(&exporting, "result"), "jobId")));
  // The file is written by the job, so it is read back after the job's end.
  ASSERT_NE(exported, nullptr);
  EXPECT_EQ(json_text(member(member(member(exported, "data"), "outcome"), "state")), R"("completed")");
  std::ifstream in(target);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Numbers are exported as JSON strings, so id 1 becomes "1", and the text ends with a newline.
  EXPECT_EQ(text,
            "[\n  {\n    \"id\": \"1\",\n    \"name\": \"pen\"\n  },\n  {\n    \"id\": \"2\",\n    \"name\": "
            "\"ink\"\n  },\n  {\n    \"id\": \"3\",\n    \"name\": \"pad\"\n  }\n]\n");
  EXPECT_EQ(outcome(ask("exportResult", ref + R"(,"format":"csv","path":"items.csv"})")),
            R"("refused": "The path to save to must be absolute")");
  // The path is absolute here, so the two-character delimiter is what gets the request refused.
  EXPECT_EQ(outcome(ask("exportResult", ref + R"(,"format":"csv","path":"/tmp/x.csv","options":{"delimiter":";;"}})")),
            R"("refused": "The delimiter must be one character")");

  // A newer run of the tab supersedes every older reference.
  Value next = ask("runQuery", run_params(conn, 1, "SELECT 1"));
  // The old result is asked for after the newer run has ended, so the answer does not depend on
  // how far that run has come.
  ASSERT_NE(wait_push("job.ended", json_text(member(member(&next, "result"), "jobId"))), nullptr);
  EXPECT_EQ(outcome(ask("resultRows", ref + R"(,"offset":0,"limit":5})")),
            R"("superseded": "That run's results are no longer held. Run the query again.")");
  EXPECT_EQ(outcome(ask("copyResult", ref + R"(,"format":"csv"})")),
            R"("superseded": "That run's results are no longer held. Run the query again.")");
}

TEST_F(QueryMethodsOverSocket, MoreRowsOfACappedResultAreFetchedToItsEnd) {
  const std::string conn = connect_shop();
  // Yields the numbers 1 to 12000, which is 2000 more than a run holds at first.
  Value started = ask("runQuery", run_params(conn, 1,
                                             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
                                             "12000) SELECT x FROM c"));
  ASSERT_EQ(outcome(started), "ok") << json_text(&started);
  const std::string run = json_text(member(member(&started, "result"), "jobId"));
  ASSERT_NE(wait_push("job.ended", run), nullptr);
  const std::string ref = R"({"conn":)" + conn + R"(,"tab":1,"run":)" + run + R"(,"index":0)";
  Value before = ask("resultRows", ref + R"(,"offset":0,"limit":1})");
  // Rows past the first 10000 are left out, and capped says that the result goes on.
  EXPECT_EQ(json_text(member(member(&before, "result"), "held")), "10000");
  EXPECT_EQ(json_text(member(member(&before, "result"), "capped")), "true");

  Value fetching = ask("fetchMore", ref + "}");
  ASSERT_EQ(outcome(fetching), "ok") << json_text(&fetching);
  // The fetched rows are added by a job, so the page below is read after it has ended.
  const Value* ended = wait_push("job.ended", json_text(member(member(&fetching, "result"), "jobId")));
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(json_text(member(member(member(ended, "data"), "outcome"), "state")), R"("completed")");
  // Offset 11999 is the last row. Five are asked for and one comes back, with the value 12000, so
  // the fetch continued where the held rows stopped, without a gap or a repeat.
  Value after = ask("resultRows", ref + R"(,"offset":11999,"limit":5})");
  EXPECT_EQ(json_text(member(member(&after, "result"), "rows")), R"([["12000"]])");
  EXPECT_EQ(json_text(member(member(&after, "result"), "held")), "12000");
  EXPECT_EQ(json_text(member(member(&after, "result"), "capped")), "false");
}

TEST_F(QueryMethodsOverSocket, StoppingACountEndsItsJobCancelledAndFreesTheTab) {
  const std::string conn = connect_shop();
  // Quick to show its first rows, slow to count.
  Value started = ask("runQuery", run_params(conn, 1,
                                             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
                                             "2000000000) SELECT x FROM c"));
  ASSERT_EQ(outcome(started), "ok") << json_text(&started);
  const std::string run = json_text(member(member(&started, "result"), "jobId"));
  // The run ends soon although its query could yield two billion rows, because it stops at the cap
  // on held rows.
  ASSERT_NE(wait_push("job.ended", run), nullptr);
  const std::string ref = R"({"conn":)" + conn + R"(,"tab":1,"run":)" + run + R"(,"index":0)";

  // The count has to go through the whole query, so it is still working when the next requests
  // arrive.
  Value counting = ask("countAll", ref + "}");
  ASSERT_EQ(outcome(counting), "ok") << json_text(&counting);
  const std::string job = json_text(member(member(&counting, "result"), "jobId"));
  // A count occupies the tab just as a run does, so the fetch is refused and not queued.
  EXPECT_EQ(outcome(ask("fetchMore", ref + "}")),
            R"("refused": "This tab is busy with another query or fetch. Wait for it to finish, or stop it first.")");
  // stopRun also stops a count, not just a run started by runQuery.
  EXPECT_EQ(result_of("stopRun", R"({"conn":)" + conn + R"(,"tab":1})"), R"({"stopped":1})");
  const Value* ended = wait_push("job.ended", job);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(json_text(member(member(member(ended, "data"), "outcome"), "state")), R"("cancelled")");
  // The tab is free again once the job has ended, with no further request needed.
  Value state = ask("transactionState", R"({"conn":)" + conn + R"(,"tab":1})");
  EXPECT_EQ(json_text(member(member(&state, "result"), "busy")), "false");
  // The rows held before the count can still be read, and the stopped count leaves no partial
  // number behind.
  Value page = ask("resultRows", ref + R"(,"offset":0,"limit":1})");
  EXPECT_EQ(json_text(member(member(&page, "result"), "fullCount")), "null");
}

TEST_F(QueryMethodsOverSocket, AHeldResultOpensInItsOwnTabInTheOrderShown) {
  const std::string conn = connect_shop();
  // id is selected twice, so the result has three columns, 0 to 2, and two of them share a name.
  // Columns are addressed by position, which keeps them apart.
  Value started = ask("runQuery", run_params(conn, 1, "SELECT id, name, id FROM items ORDER BY id"));
  ASSERT_EQ(outcome(started), "ok") << json_text(&started);
  const std::string job = json_text(member(member(&started, "result"), "jobId"));
  ASSERT_NE(wait_push("job.ended", job), nullptr);

  const std::string ref = R"({"conn":)" + conn + R"(,"tab":1,"run":)" + job + R"(,"index":0)";
  Value opened = ask("openResultTab", ref + R"(,"sort":{"column":1,"dir":"desc"},"filter":"p"})");
  ASSERT_EQ(outcome(opened), "ok") << json_text(&opened);
  EXPECT_EQ(json_text(member(member(&opened, "result"), "created")), "true");
  const std::string id = json_text(member(member(&opened, "result"), "id"));
  // Without this flag the loop would pass when the new tab is not in the list.
  bool found = false;
  for (const Value& tab : member(member(member(&opened, "result"), "workspace"), "tabs")->as_array()) {
    if (json_text(member(&tab, "id")) != id) continue;
    found = true;
    EXPECT_EQ(json_text(member(&tab, "title")), R"("Result 1")");
  }
  EXPECT_TRUE(found) << json_text(&opened);

  // Column 3 is one past the last. The kind of error is notFound here, while resultRows answers
  // refused with the same message.
  EXPECT_EQ(outcome(ask("openResultTab", ref + R"(,"sort":{"column":3,"dir":"asc"}})")),
            R"("notFound": "That column is not in the result")");
  // Appending a 0 to the job id makes a different one, 7 becoming 70, so the reference names a run
  // this tab does not hold.
  const std::string stale = R"({"conn":)" + conn + R"(,"tab":1,"run":)" + job + "0" + R"(,"index":0})";
  EXPECT_EQ(outcome(ask("openResultTab", stale)),
            R"("superseded": "That run's results are no longer held. Run the query again.")");
}

TEST_F(QueryMethodsOverSocket, PostgresTransactionsBeginCommitAndRollBack) {
  const char* address = std::getenv("VESK_TEST_PG");
  // This test skips without an address wherever it runs.
  if (!address) GTEST_SKIP() << "VESK_TEST_PG is not set";
  const std::string tab = R"({"conn":)" + connect_server("Pg", "postgres", address) + R"(,"tab":1})";

  // No session has been opened in this tab yet. After one has, the same request is refused in
  // other words, as checked below.
  EXPECT_EQ(outcome(ask("commit", tab)), R"("refused": "There is no open transaction in this tab.")");
  EXPECT_EQ(result_of("beginTx", tab),
            R"({"transaction":{"state":"open","pendingStatements":0,"sessionOpen":true,"notice":null},"warnings":[]})");
  EXPECT_EQ(outcome(ask("beginTx", tab)), R"("refused": "A transaction is already open in this tab.")");
  // A commit ends the transaction and leaves the session open: state goes back to idle while
  // sessionOpen stays true.
  EXPECT_EQ(result_of("commit", tab),
            R"({"transaction":{"state":"idle","pendingStatements":0,"sessionOpen":true,"notice":null},"warnings":[]})");
  EXPECT_EQ(outcome(ask("commit", tab)), R"("refused": "There is no open transaction to commit.")");
  // A new transaction can begin on the session that the commit left open, and the rollback ends it
  // with the same reply as a commit.
  ASSERT_EQ(outcome(ask("beginTx", tab)), "ok");
  EXPECT_EQ(result_of("rollback", tab),
            R"({"transaction":{"state":"idle","pendingStatements":0,"sessionOpen":true,"notice":null},"warnings":[]})");
  const Value state = ask("transactionState", tab);
  EXPECT_EQ(json_text(member(member(member(&state, "result"), "transaction"), "state")), R"("idle")");
}

}  // namespace
