// The SQLite engine on scratch files: opening, read-only engines, pooled
// calls with their cancel, script runs, SQL sessions and closing.

#include "core/engines/sqlite/sqlite_engine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <boost/asio/this_coro.hpp>

#include "base/async/cancel_handle.h"
#include "base/async/sleep.h"
#include "base/async/task.h"
#include "core/engine/open_engine_connection.h"
#include "core/error/db_error_mapping.h"
#include "core/run/sql_session.h"
#include "core/timeout/timed_query.h"
#include "sqlite_test_support.h"

namespace vesk::core {
namespace {

using test::run;
using test::script;

// Counts for ever: only an interrupt ends it.
constexpr const char* endless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

// Runs scripts and calls through the engine on a scratch database and turns what a run sends into
// plain lists to check. A test opens an engine, lets run_script or a pooled call do the work, and
// then compares two things: what the engine reported, and what rows_of finds in the file
// afterwards. finished and warnings each pick one kind of event out of the list that run_script
// hands back.
class SqliteEngineTest : public test::SqliteScratch {
 protected:
  struct ScriptResult {
    Result<RunSummary> summary;
    std::vector<RunEvent> events;
  };

  // The channel is unbounded because nothing reads it until the run is over; a bounded one could
  // fill up and leave the run waiting for a reader that comes later. The tests pass 1 as access
  // where the script may write and 0 where it may not. The default cancel is a fresh handle that
  // nobody raises.
  ScriptResult run_script(SqliteEngine& engine, const std::string& text, std::uint8_t access,
                          base::CancelHandle cancel = {}) {
    auto statements = script(text);
    auto [sender, receiver] = base::unbounded_channel<RunEvent>();
    auto summary = run(engine.run_script(statements, 1, access, cancel, std::move(sender)));
    return {std::move(summary), test::drain_events(receiver)};
  }

  // The pointers reach into the given events, so that vector must stay alive and unchanged while
  // they are used. Skipped statements have a finished event too, so for a script of two statements
  // the list has two entries, in the order of the script.
  static std::vector<const StatementResult*> finished(const std::vector<RunEvent>& events) {
    std::vector<const StatementResult*> out;
    for (const auto& event : events) {
      if (const auto* done = std::get_if<RunEvent::StatementFinished>(&event.value)) out.push_back(&done->result);
    }
    return out;
  }

  // Copies the texts, so unlike the pointers above this list does not depend on the events staying
  // alive.
  static std::vector<std::string> warnings(const std::vector<RunEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) {
      if (const auto* warning = std::get_if<RunEvent::Warning>(&event.value)) out.push_back(warning->text);
    }
    return out;
  }
};

TEST_F(SqliteEngineTest, OpensOnlyAnExistingFileAndNeverCreatesOne) {
  // The folder has to exist, or its path would be answered as a missing file further down.
  std::filesystem::create_directory(dir_.path() / "folder");
  const std::string missing = (dir_.path() / "missing.db").string();
  // A default string stands beside the missing path because SQLite itself takes an empty name as a
  // private temporary database and opens it. Both have to come back as NotFound.
  for (const std::string& path : {missing, std::string()}) {
    ConnectionSpec spec;
    spec.engine = EngineKind::Sqlite;
    spec.file = path;
    auto opened = run(open_engine_connection(spec, std::nullopt));
    ASSERT_FALSE(opened) << path;
    EXPECT_EQ(opened.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(opened.error().message, "That file is not there");
    EXPECT_EQ(opened.error().hint, "Pick the file again, or check that the drive it is on is connected.");
  }
  // There, but nothing SQLite could keep a database in (a kernel file reads
  // as an empty database).
  // A folder is said to be one.
  for (const std::string& path : {(dir_.path() / "folder").string(), std::string("/dev/zero"),
                                  std::string("/proc/self/environ")}) {
    ConnectionSpec spec;
    spec.engine = EngineKind::Sqlite;
    spec.file = path;
    auto opened = run(open_engine_connection(spec, std::nullopt));
    ASSERT_FALSE(opened) << path;
    EXPECT_EQ(opened.error().kind, ErrorKind::Other) << path;
    // The error kind is the same for the folder and the two kernel files, so the path's ending
    // picks which message is expected.
    const bool folder = path.ends_with("/folder");
    EXPECT_EQ(opened.error().message,
              folder ? "That is a folder, not a SQLite database file" : "That file is not a SQLite database")
        << path;
  }
  // SQLite creates a missing file by default when it opens one, so a refusal alone does not prove
  // that the path stayed empty.
  EXPECT_FALSE(std::filesystem::exists(missing));

  ConnectionSpec spec;
  spec.engine = EngineKind::Sqlite;
  spec.file = db_path();
  auto opened = run(open_engine_connection(spec, std::nullopt));
  ASSERT_TRUE(opened) << debug_string(opened.error());
  EXPECT_EQ((*opened)->kind(), EngineKind::Sqlite);
  EXPECT_FALSE((*opened)->read_only());
  // A find result of 0 means the text starts with this prefix; what follows it is left open.
  EXPECT_EQ((*opened)->debug_string().find("SqliteEngine {"), 0u);
  // A table that does not exist gives an empty list of labels and no error.
  auto enums = run((*opened)->enum_labels(TableRef{"main", "nothing"}));
  ASSERT_TRUE(enums);
  EXPECT_TRUE(enums->empty());
}

TEST_F(SqliteEngineTest, AReadOnlyEngineRefusesWritesOnPooledAndRunConnections) {
  exec("CREATE TABLE t(a INTEGER)");
  auto engine = open_engine(true);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->read_only());

  // Both pooled ways in are tried: the one that gives a count and the one that gives rows.
  auto pooled = run(engine->execute_cancelable("INSERT INTO t VALUES (1)"));
  ASSERT_FALSE(pooled);
  EXPECT_EQ(pooled.error().kind, ErrorKind::ReadOnly);
  // A DELETE with RETURNING gives rows like a read does, so yielding rows must not be taken as a
  // sign that a statement is harmless. The CAST keeps the column a text, as query_rows refuses
  // plain integers and that error would hide the one looked for.
  auto queried = run(engine->query_rows("DELETE FROM t RETURNING CAST(a AS TEXT)", {}));
  ASSERT_FALSE(queried);
  EXPECT_EQ(queried.error().kind, ErrorKind::ReadOnly);

  // The pool's own connections are read only at the SQLite level too.
  auto taken = run(timed_query_sqlite(engine->pool()));
  ASSERT_TRUE(taken);
  // Goes to the connection itself, past the engine's calls, so the error is still a raw database
  // error and is mapped before its kind is compared.
  auto direct = run((*taken)->execute("INSERT INTO t VALUES (2)"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(map_db_error(direct.error()).kind, ErrorKind::ReadOnly);
  taken->close_on_release();

  // A run asking to write still runs read only, and so does a run with the
  // write permission refused on a writable engine.
  auto writable = open_engine(false);
  ASSERT_TRUE(writable);
  for (auto* target : {engine.get(), writable.get()}) {
    // Access is crossed with the engine: the read-only engine gets 1 and the writable engine gets
    // 0. In each round one side forbids the write, and that must be enough.
    auto ran = run_script(*target, "CREATE TABLE u(b)", target == engine.get() ? 1 : 0);
    // A refused statement does not fail the run. The summary is still a value, and the error sits
    // in the result of the statement.
    ASSERT_TRUE(ran.summary);
    auto results = finished(ran.events);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]->error());
    EXPECT_EQ(results[0]->error()->kind, ErrorKind::ReadOnly);
    // The refusal must not spoil the engine: the next run on it reads as usual.
    auto read = run_script(*target, "SELECT count(*) FROM t", 1);
    ASSERT_TRUE(finished(read.events)[0]->outcome());
  }
  // The text refused twice above now passes, with a writable engine and access 1 together, so the
  // refusals came from the permissions and not from the statement.
  auto created = run_script(*writable, "CREATE TABLE u(b)", 1);
  ASSERT_TRUE(finished(created.events)[0]->outcome());
  EXPECT_EQ(rows_of("SELECT name FROM sqlite_schema WHERE name = 'u'").size(), 1u);

  // The open flag holds below the run loop's own check as well.
  auto session = run(engine->open_sql_session(1, 1, SessionHolder::Owner));
  ASSERT_TRUE(session);
  // Passing false asks for no read only run, so the refusal has to come from the way the session's
  // connection was opened.
  auto refused = run((*session)->connection->execute(ScriptStatement{"CREATE TABLE v(c)", 1, 1}, false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);
  run(session_call_with_deadline(*session));
}

TEST_F(SqliteEngineTest, AScriptLeftInsideATransactionIsRolledBackOnlyWhenItMayWrite) {
  exec("CREATE TABLE t(a INTEGER)");
  auto engine = open_engine();
  ASSERT_TRUE(engine);

  // BEGIN has no COMMIT after it, so the transaction is still open when the last statement ends
  // and the run has to deal with it.
  auto ran = run_script(*engine, "BEGIN; INSERT INTO t VALUES (1)", 1);
  ASSERT_TRUE(ran.summary);
  EXPECT_EQ(warnings(ran.events), (std::vector<std::string>{"The script ended inside a transaction. It was rolled "
                                                            "back, so nothing in it was saved."}));
  // The warning only claims a rollback; the empty table shows it.
  EXPECT_TRUE(rows_of("SELECT a FROM t").empty());

  // With access 0 an unclosed BEGIN brings no warning, since such a run had nothing to save in the
  // first place.
  auto refused = run_script(*engine, "BEGIN; SELECT 1", 0);
  ASSERT_TRUE(refused.summary);
  EXPECT_TRUE(warnings(refused.events).empty());

  // Outside a transaction SQLite commits each statement by itself, so this row is kept and there
  // is nothing to warn about. It is also the only row in the table afterwards.
  auto committed = run_script(*engine, "INSERT INTO t VALUES (2)", 1);
  ASSERT_TRUE(committed.summary);
  EXPECT_TRUE(warnings(committed.events).empty());
  EXPECT_EQ(rows_of("SELECT a FROM t").size(), 1u);
}

TEST_F(SqliteEngineTest, AScriptCancelledBeforeItsConnectionOpensSkipsEveryStatement) {
  auto engine = open_engine();
  ASSERT_TRUE(engine);
  base::CancelHandle cancel;
  // Raised before the run is even asked for, so no statement may reach the database.
  cancel.cancel();
  auto ran = run_script(*engine, "CREATE TABLE t(a); INSERT INTO t VALUES (1)", 1, cancel);
  ASSERT_TRUE(ran.summary);
  EXPECT_TRUE(ran.summary->cancelled);
  // stopped_at counts statements from zero: 0 means the run stopped at the first one.
  EXPECT_EQ(ran.summary->stopped_at, std::optional<std::size_t>(0));
  auto results = finished(ran.events);
  // Statements that did not run are still reported, one result each, so a caller can match results
  // to the script by position.
  ASSERT_EQ(results.size(), 2u);
  for (const auto* result : results) EXPECT_EQ(*result->skipped(), SkipReason::Cancelled);
  EXPECT_TRUE(rows_of("SELECT name FROM sqlite_schema").empty());
}

TEST_F(SqliteEngineTest, AScriptRunStopsAtItsCancel) {
  auto engine = open_engine();
  ASSERT_TRUE(engine);
  base::CancelHandle cancel;
  auto statements = script(std::string(endless) + "; SELECT 2");
  auto [sender, receiver] = base::unbounded_channel<RunEvent>();
  // Cancelled once the first statement runs, however long it takes to start.
  std::vector<RunEvent> events;
  // Reads events until the first statement reports its start, then cancels. The handle is captured
  // as a copy, which works because copies share one state. The lambda is kept in a variable
  // because a coroutine reaches its captures through the lambda object, which must outlive it.
  auto cancel_once_started = [&events, &receiver, cancel]() -> base::Async<void> {
    while (auto event = co_await receiver.recv()) {
      const bool started = std::holds_alternative<RunEvent::StatementStarted>(event->value);
      events.push_back(std::move(*event));
      if (started) break;
    }
    cancel.cancel();
  };
  auto both = [&]() -> base::Async<Result<RunSummary>> {
    // Spawned before the run is awaited: the run holds this coroutine until it ends, and the
    // endless count does not end without the cancel.
    auto stopper = base::spawn(co_await boost::asio::this_coro::executor, cancel_once_started());
    auto summary = co_await engine->run_script(statements, 1, 1, cancel, std::move(sender));
    // Joined before returning, so the reader has let go of events and receiver by the time the
    // test uses them again.
    co_await std::move(stopper).join();
    co_return summary;
  };
  auto summary = run(both());
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->cancelled);
  // The events read before the cancel are already in the list; the later ones go behind them, so
  // positions still follow the script.
  for (RunEvent& event : test::drain_events(receiver)) events.push_back(std::move(event));
  auto results = finished(events);
  ASSERT_EQ(results.size(), 2u);
  // The two statements end differently: the first was running and fails with an error, the second
  // had not begun and is skipped.
  ASSERT_TRUE(results[0]->error());
  EXPECT_EQ(*results[1]->skipped(), SkipReason::Cancelled);
}

TEST_F(SqliteEngineTest, APooledStatementStopsAtItsCancelAndThePoolServesOn) {
  auto engine = open_engine();
  ASSERT_TRUE(engine);

  base::CancelHandle early;
  early.cancel();
  // execute_cancelable takes no handle; the scope around the call is what brings the cancel to it.
  auto stopped = run(base::with_cancel_scope(early, engine->execute_cancelable("CREATE TABLE t(a)")));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Stopped");
  EXPECT_TRUE(rows_of("SELECT name FROM sqlite_schema").empty());

  // The count has no end of its own, so returning at all shows that the cancel arrived, and the
  // time limit below shows that it did so promptly.
  const auto started = std::chrono::steady_clock::now();
  auto counted = run([](std::shared_ptr<SqliteEngine> engine) -> base::Async<Result<std::vector<RawRow>>> {
    base::CancelHandle handle;
    // Engine and handle come in as parameters, not captures. A coroutine keeps its parameters in
    // its own frame, so the spawned task holds both for as long as it runs.
    auto count = [](std::shared_ptr<SqliteEngine> engine,
                    base::CancelHandle handle) -> base::Async<Result<std::vector<RawRow>>> {
      co_return co_await base::with_cancel_scope(handle, engine->query_rows(endless, {}));
    };
    auto task = base::spawn(co_await boost::asio::this_coro::executor, count(engine, handle));
    // Cancelled once it holds its connection, so the statement is running.
    while (engine->pool()->size() == 0 || engine->pool()->idle() != 0) {
      // Size 0 means no connection is open yet; size 1 with 1 idle means it is open but unused.
      // Size 1 with 0 idle ends the wait. The sleep gives the task its turn to get there.
      co_await base::sleep_for(std::chrono::milliseconds(5));
    }
    handle.cancel();
    auto joined = co_await std::move(task).join();
    // There are two results inside each other: whether the task itself came through, and what the
    // query gave. A broken task becomes an Other error, so it cannot pass for the Cancelled
    // expected below.
    if (!joined) co_return fail(VeskError::other(joined.error().message()));
    co_return std::move(*joined);
  }(engine));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(counted.error().message, "Stopped");
  // The statement must end by the interrupt, not by dropping its connection. Having no detail at
  // all passes as well.
  EXPECT_FALSE(counted.error().detail &&
               *counted.error().detail == "The database did not answer the cancel, so the connection was closed.");

  // The same connection serves the next call, without the stopped call's
  // interrupt check.
  EXPECT_EQ(engine->pool()->size(), 1u);
  auto one = run(engine->query_rows("SELECT '1'", {}));
  ASSERT_TRUE(one) << debug_string(one.error());
  EXPECT_EQ((*one)[0][0], "1");
  // Takes the connection out to look at it. A check left on it would tie later calls to a handle
  // that is already cancelled.
  auto taken = run(timed_query_sqlite(engine->pool()));
  ASSERT_TRUE(taken);
  EXPECT_FALSE((*taken)->watches_interrupt());
}

TEST_F(SqliteEngineTest, TextQueriesGiveTextsAndRefuseNumbers) {
  exec("CREATE TABLE t(a INTEGER, b TEXT, c BLOB); INSERT INTO t VALUES (1, 'x', x'6869'), (2, NULL, NULL)");
  auto engine = open_engine();
  ASSERT_TRUE(engine);
  // The parameter is the text "1". The column's INTEGER affinity turns it into a number for the
  // comparison, so rows 1 and 2 both match.
  auto texts = run(engine->query_rows("SELECT CAST(a AS TEXT), b, c FROM t WHERE a >= ? ORDER BY a", {"1"}));
  ASSERT_TRUE(texts) << debug_string(texts.error());
  ASSERT_EQ(texts->size(), 2u);
  // The blob x'6869' arrives as its bytes, 0x68 and 0x69, which read "hi".
  EXPECT_EQ((*texts)[0], (RawRow{"1", "x", "hi"}));
  EXPECT_EQ((*texts)[1], (RawRow{"2", std::nullopt, std::nullopt}));

  // Without the CAST the column gives an integer, and query_rows reports an error instead of
  // converting it.
  auto numbers = run(engine->query_rows("SELECT a FROM t", {}));
  ASSERT_FALSE(numbers);
  EXPECT_EQ(numbers.error().kind, ErrorKind::Other);
  EXPECT_NE(debug_string(numbers.error()).find("mismatched types"), std::string::npos);

  auto changed = run(engine->execute_cancelable("UPDATE t SET b = 'y'"));
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 2u);

  // Two levels again: the call succeeds, but the optional inside it is empty because there is no
  // estimate to give.
  auto estimate = run(engine->estimate_row_count(TableRef{"main", "t"}));
  ASSERT_TRUE(estimate);
  EXPECT_FALSE(*estimate);
}

TEST_F(SqliteEngineTest, AfterClosingThePoolNothingTakesAConnection) {
  auto engine = open_engine();
  ASSERT_TRUE(engine);
  // A first call that works creates the table and uses the pool, so the later refusal comes from
  // the closing and not from a missing table.
  ASSERT_TRUE(run(engine->execute_cancelable("CREATE TABLE t(a)")));
  run(engine->close_pool());
  auto refused = run(engine->execute_cancelable("INSERT INTO t VALUES (1)"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(rows_of("SELECT a FROM t").empty());
}

TEST_F(SqliteEngineTest, ASessionStatementStopsAtItsCancelAndTheSessionServesOn) {
  auto engine = open_engine();
  ASSERT_TRUE(engine);
  auto session = run(engine->open_sql_session(1, 1, SessionHolder::Owner));
  ASSERT_TRUE(session) << debug_string(session.error());

  base::CancelHandle cancel;
  auto statements = script(endless);
  auto [sender, receiver] = base::unbounded_channel<RunEvent>();
  // Cancels after a fixed time instead of waiting for an event; the count is endless, so it is
  // still going whenever the cancel comes.
  auto cancel_soon = [](base::CancelHandle cancel) -> base::Async<void> {
    co_await base::sleep_for(std::chrono::milliseconds(100));
    cancel.cancel();
  };
  auto both = [&]() -> base::Async<Result<SessionRunResult>> {
    auto stopper = base::spawn(co_await boost::asio::this_coro::executor, cancel_soon(cancel));
    co_return co_await run_on_sql_session(*session, statements, false, cancel, std::move(sender));
  };
  auto stopped = run(both());
  ASSERT_TRUE(stopped) << debug_string(stopped.error());
  // A cancelled run on a session is a value with a flag, not a failed call.
  EXPECT_TRUE(stopped->cancelled);

  // Counts to 100000 because a very short statement can finish before SQLite looks at an
  // interrupt, and would then pass even if the old one were still raised.
  auto next = script(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
      "SELECT count(*) FROM c");
  auto [sender2, receiver2] = base::unbounded_channel<RunEvent>();
  // Takes a fresh handle, since the first one stays cancelled.
  auto again = run(run_on_sql_session(*session, next, false, base::CancelHandle{}, std::move(sender2)));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->stopped_at);
  run(session_call_with_deadline(*session));
}

}  // namespace
}  // namespace vesk::core
