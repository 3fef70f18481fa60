// Script runs, SQL sessions and atomic requests against the real servers,
// for every engine that exists. Each engine names the few statements that
// differ between databases.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "base/async/task.h"
#include "core/engine/open_engine_connection.h"
#include "core/run/script_run_request.h"
#include "core/run/sql_session.h"
#include "support/driver_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

using test::run;

// One row of engine-specific statements for the parameterized tests. The name ends up in the test
// name through the instantiation at the end, where gtest accepts only letters, digits and
// underscores, and it must differ between rows.
struct EngineCase {
  const char* name;
  EngineKind kind;
  const char* sleep_a_minute;
  // Its first column of the first row is read as text and handed back as the parameter of
  // end_session, which is why the PostgreSQL statement there casts $1 to int.
  const char* own_session_id;
  const char* end_session;  // takes the session id as its one parameter
};

// Each row added here runs every TEST_P below once more. A row whose kind SetUp has no connection
// for is skipped, not failed.
const EngineCase engine_cases[] = {
    {"PostgreSQL", EngineKind::Postgres, "SELECT pg_sleep(60)", "SELECT pg_backend_pid()",
     "SELECT pg_terminate_backend($1::int)"},
};

// What one script run left behind. A statement that fails does not make summary an error: the
// summary then names the statement in stopped_at, and the error itself sits in that statement's
// StatementFinished event.
struct ScriptOutcome {
  Result<RunSummary> summary;
  std::vector<RunEvent> events;
};

// Takes only what is already queued, because try_recv does not wait. Call it once the run has
// finished, or later events are missed.
std::vector<RunEvent> drain(base::UnboundedReceiver<RunEvent>& receiver) {
  std::vector<RunEvent> events;
  while (auto event = receiver.try_recv()) events.push_back(std::move(*event));
  return events;
}

std::vector<ScriptStatement> statements_of(std::initializer_list<std::string> texts) {
  std::vector<ScriptStatement> out;
  std::uint32_t line = 1;
  for (const std::string& text : texts) {
    out.push_back({text, line, line});
    ++line;
  }
  return out;
}

// Compares the whole text, so a change in the wording of a warning fails the tests that look for
// it. Its place among the events does not matter.
bool has_warning(const std::vector<RunEvent>& events, const std::string& text) {
  return std::ranges::any_of(events, [&](const RunEvent& event) {
    const auto* warning = std::get_if<RunEvent::Warning>(&event.value);
    return warning != nullptr && warning->text == text;
  });
}

// Looks a statement up by its index in the script, since started, warning and wrapper events sit
// between the finished ones and shift their positions. The pointer leads into the given vector and
// is good only while that vector lives unchanged; nullptr means the statement never reported an
// end.
const RunEvent::StatementFinished* finished_at(const std::vector<RunEvent>& events, std::size_t index) {
  for (const RunEvent& event : events) {
    const auto* finished = std::get_if<RunEvent::StatementFinished>(&event.value);
    if (finished != nullptr && finished->index == index) return finished;
  }
  return nullptr;
}

// Gives each test its own connection and an empty table with a unique id column. Scripts and
// sessions work on that table, while count_rows looks at it from outside, so a count shows what
// was really committed.
class ScriptRunsOnServers : public ::testing::TestWithParam<EngineCase> {
 protected:
  void SetUp() override {
    // Connects read the client environment; the test decides all of it.
    for (const char* name : {"PGHOST", "PGHOSTADDR", "PGPORT", "PGUSER", "PGDATABASE", "PGPASSWORD", "PGPASSFILE",
                             "PGSSLMODE", "PGOPTIONS", "TZ"}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    }
    // A temporary HOME keeps per-user client files, such as a .pgpass in the real home directory,
    // from supplying settings the test did not choose.
    env_.push_back(std::make_unique<test::ScopedEnv>("HOME", home_.path().string()));
    ConnectionSpec spec;
    std::optional<std::string> password;
    switch (GetParam().kind) {
      case EngineKind::Postgres: {
        VESK_REQUIRE_POSTGRES(pg);
        spec.host = pg.host;
        spec.port = pg.port;
        spec.user = pg.user;
        spec.database = pg.database;
        spec.ssl = SslMode::Off;
        password = pg.password;
        break;
      }
      case EngineKind::MySql:
      case EngineKind::Sqlite:
        // The skip returns from SetUp with engine_ still empty. TearDown runs even then, which is
        // why it checks engine_ first.
        GTEST_SKIP() << "no engine yet";
    }
    spec.engine = GetParam().kind;
    auto opened = run(open_engine_connection(std::move(spec), std::move(password)));
    ASSERT_TRUE(opened) << debug_string(opened.error());
    engine_ = *opened;
    table_ = fmt::format("run_t_{}_{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(), getpid());
    // The name of a parameterized test holds a slash, as in
    // ACommitWithoutATransactionWarns/PostgreSQL. The table name goes into the SQL unquoted, where
    // a slash would be a syntax error.
    for (char& c : table_) {
      if (c == '/') c = '_';
    }
    // A run that was killed never reached TearDown and may have left its table behind, on which
    // the CREATE would fail.
    execute("DROP TABLE IF EXISTS " + table_);
    // The primary key is what lets tests provoke a server error at will: inserting the same id
    // twice fails on the second insert.
    execute("CREATE TABLE " + table_ + " (id int PRIMARY KEY)");
  }

  void TearDown() override {
    if (!engine_) return;
    // The drop needs a working connection, so it comes before the pool is closed.
    execute("DROP TABLE IF EXISTS " + table_);
    run(engine_->close_pool());
  }

  // Runs setup SQL directly on the engine, outside any script or session. A failed ASSERT returns
  // only from this helper: the test is marked as failed, but its caller goes on.
  void execute(std::string sql) {
    auto done = run(engine_->execute_cancelable(std::move(sql)));
    ASSERT_TRUE(done) << debug_string(done.error());
  }

  std::string count_rows() {
    auto rows = run(engine_->query_rows("SELECT count(*) FROM " + table_, {}));
    EXPECT_TRUE(rows) << (rows ? "" : debug_string(rows.error()));
    return rows && !rows->empty() ? rows->front().front().value_or("NULL") : "<none>";
  }

  // Runs a script to its end with a cancel handle nobody triggers. Nothing reads the events
  // meanwhile; the unbounded channel holds them all until the drain after the run.
  ScriptOutcome run_script(std::vector<ScriptStatement> statements, std::uint8_t transaction_commands = 1) {
    auto [sender, receiver] = base::unbounded_channel<RunEvent>();
    base::CancelHandle cancel;
    Result<RunSummary> summary =
        run(engine_->run_script(statements, transaction_commands, 1, cancel, std::move(sender)));
    return ScriptOutcome{std::move(summary), drain(receiver)};
  }

  std::string insert(int id) const { return fmt::format("INSERT INTO {} VALUES ({})", table_, id); }

  EngineHandle engine_;
  std::string table_;
  test::TempDir home_;
  // Declared after home_ and so destroyed before it: the environment guards are gone before the
  // directory that HOME pointed to.
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

// The stray COMMIT counts as a success, so stopped_at stays empty, and the warning event is the
// only sign that nothing was saved.
TEST_P(ScriptRunsOnServers, ACommitWithoutATransactionWarns) {
  const ScriptOutcome result = run_script(statements_of({"COMMIT"}));
  ASSERT_TRUE(result.summary) << debug_string(result.summary.error());
  EXPECT_EQ(result.summary->stopped_at, std::nullopt);
  EXPECT_TRUE(has_warning(result.events, "There was no open transaction, so COMMIT changed nothing."));
}

// The read yields 20000 rows, of which 10000 are kept. Giving up the rest must not abort the
// surrounding transaction: the insert after it and the COMMIT still have to work, and a final
// count of 2 proves that both inserts were saved.
TEST_P(ScriptRunsOnServers, ACappedReadInsideATransactionLeavesTheTransactionWhole) {
  const ScriptOutcome result = run_script(statements_of({"BEGIN", insert(1), "SELECT g FROM generate_series(1, 20000) g",
                                               insert(2), "COMMIT"}));
  ASSERT_TRUE(result.summary) << debug_string(result.summary.error());
  EXPECT_EQ(result.summary->stopped_at, std::nullopt);
  EXPECT_TRUE(has_warning(result.events, "Only the first 10000 rows are shown. The rest were not read."));
  // Index 2 is the SELECT, after BEGIN at 0 and the first insert at 1.
  const auto* read = finished_at(result.events, 2);
  ASSERT_NE(read, nullptr);
  ASSERT_NE(read->result.outcome(), nullptr);
  const auto& rows = std::get<RowsOutcome>(read->result.outcome()->result);
  EXPECT_EQ(rows.rows.size(), 10000u);
  EXPECT_TRUE(rows.truncated);
  EXPECT_EQ(count_rows(), "2");
}

// For a write that returns rows, the cap may limit only what is shown. Stopping the statement at
// row 10000, as a read may be, would lose changes, so the table must hold all 20000 rows although
// 10000 came back.
TEST_P(ScriptRunsOnServers, ACappedWriteKeepsTheCapButChangesEveryRow) {
  const ScriptOutcome result = run_script(
      statements_of({fmt::format("INSERT INTO {} SELECT g FROM generate_series(1, 20000) g RETURNING id", table_)}));
  ASSERT_TRUE(result.summary) << debug_string(result.summary.error());
  const auto* write = finished_at(result.events, 0);
  ASSERT_NE(write, nullptr);
  ASSERT_NE(write->result.outcome(), nullptr);
  EXPECT_EQ(std::get<RowsOutcome>(write->result.outcome()->result).rows.size(), 10000u);
  EXPECT_EQ(count_rows(), "20000");

  // A failure past the cap is the statement's own, and nothing is kept.
  execute("DELETE FROM " + table_);
  // Division by zero strikes only at g = 15000, well after the 10000 rows that are kept. For other
  // values the integer division gives 0, 1 or -1, none of them null, so those rows pass the
  // filter. The failure is noticed only if the statement is followed past the cap, and it then
  // undoes the rows inserted before it.
  const ScriptOutcome failing = run_script(statements_of({fmt::format(
      "INSERT INTO {} SELECT g FROM generate_series(1, 20000) g WHERE 1 / (15000 - g) IS NOT NULL RETURNING id",
      table_)}));
  ASSERT_TRUE(failing.summary) << debug_string(failing.summary.error());
  EXPECT_EQ(failing.summary->stopped_at, 0u);
  const auto* failed = finished_at(failing.events, 0);
  ASSERT_NE(failed, nullptr);
  ASSERT_NE(failed->result.error(), nullptr);
  // The error carries details from the server, so it is the server's own failure and not one
  // raised on this side by the cap.
  EXPECT_NE(failed->result.error()->server, std::nullopt);
  EXPECT_EQ(count_rows(), "0");
}

// The run is spawned on the driver runtime so that this thread is free to wait for the first event
// and then cancel. The limit of 10 seconds against a sleep of 60 tells a real interruption from a
// statement that was left to finish.
TEST_P(ScriptRunsOnServers, ACancelStopsARunningStatementQuickly) {
  auto [sender, receiver] = base::unbounded_channel<RunEvent>();
  base::CancelHandle cancel;
  const auto statements = statements_of({GetParam().sleep_a_minute, "SELECT 1"});
  const auto started = std::chrono::steady_clock::now();
  auto task = base::spawn(test::driver_runtime().executor(),
                          engine_->run_script(statements, 1, 1, cancel, std::move(sender)));
  // Cancel once the statement is running.
  auto first = run(receiver.recv());
  // This receive consumes the StatementStarted event, so the drain further down holds only what
  // came after it.
  ASSERT_TRUE(first && std::holds_alternative<RunEvent::StatementStarted>(first->value));
  cancel.cancel();
  auto joined = std::move(task).join_blocking();
  // Two layers are checked: first that the task itself delivered a value, then that the run inside
  // it returned a summary. A cancelled run is still a successful result, with its cancelled flag
  // set.
  ASSERT_TRUE(joined.has_value());
  ASSERT_TRUE(*joined) << debug_string(joined->error());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE((*joined)->cancelled);
  EXPECT_FALSE((*joined)->connection_lost);
  // The run stopped at the sleep, so the SELECT after it was not carried out.
  EXPECT_EQ((*joined)->stopped_at, 0u);
  const std::vector<RunEvent> events = drain(receiver);
  const auto* stopped = finished_at(events, 0);
  ASSERT_NE(stopped, nullptr);
  ASSERT_NE(stopped->result.error(), nullptr);
  EXPECT_EQ(stopped->result.error()->kind, ErrorKind::Cancelled);
  EXPECT_EQ(stopped->result.error()->message, "Stopped");
}

// Both statements succeed, so the summary shows no failure. The insert is lost all the same, which
// the warning has to tell.
TEST_P(ScriptRunsOnServers, AScriptEndingInsideATransactionSavesNothing) {
  const ScriptOutcome result = run_script(statements_of({"BEGIN", insert(1)}));
  ASSERT_TRUE(result.summary) << debug_string(result.summary.error());
  EXPECT_TRUE(has_warning(result.events,
                          "The script ended inside a transaction. It was rolled back, so nothing in it was saved."));
  EXPECT_EQ(count_rows(), "0");
}

// Calls one session repeatedly, with a fresh channel and cancel handle each time, while the
// transaction lives on in the session. The events member is replaced by each call, so pointers
// obtained from finished_at must not be used after the next one.
class SessionRun {
 public:
  explicit SessionRun(std::shared_ptr<SqlSession> session) : session_(std::move(session)) {}

  Result<SessionRunResult> operator()(std::vector<ScriptStatement> statements) {
    auto [sender, receiver] = base::unbounded_channel<RunEvent>();
    base::CancelHandle cancel;
    // The run itself passes false for transaction commands. BEGIN and ROLLBACK still work in these
    // tests because the session permits them.
    Result<SessionRunResult> result = run(run_on_sql_session(session_, statements, false, cancel, std::move(sender)));
    events = drain(receiver);
    return result;
  }

  std::vector<RunEvent> events;

 private:
  std::shared_ptr<SqlSession> session_;
};

TEST_P(ScriptRunsOnServers, ASessionKeepsItsTransactionAndKnowsWhenItFailed) {
  auto session = run(engine_->open_sql_session(1, 1, SessionHolder::Owner));
  ASSERT_TRUE(session) << debug_string(session.error());
  SessionRun on_session(*session);

  auto begun = on_session(statements_of({"BEGIN", insert(1)}));
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->tx_state, TransactionState::InTransaction);
  // BEGIN opens the transaction but is not counted, so only the insert is.
  EXPECT_EQ(begun->tx_statements, 1u);
  EXPECT_EQ(count_rows(), "0");  // not committed yet

  // Id 1 is already present in the session's own uncommitted work, so the duplicate fails at once.
  // PostgreSQL then refuses further work until a rollback, which is the state reported here.
  auto failed = on_session(statements_of({insert(1)}));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->stopped_at, 0u);
  EXPECT_EQ(failed->tx_state, TransactionState::FailedTransaction);

  auto rolled_back = on_session(statements_of({"ROLLBACK"}));
  ASSERT_TRUE(rolled_back);
  EXPECT_EQ(rolled_back->tx_state, TransactionState::NoTransaction);
  EXPECT_EQ(rolled_back->tx_statements, 0u);
  run(session_call_with_deadline(*session));
}

// The session first reports its own server-side id, and the engine then ends that session from
// another connection, so the client side learns of the loss only on its next use.
TEST_P(ScriptRunsOnServers, ASessionWhoseServerSessionEndsClosesItself) {
  auto session = run(engine_->open_sql_session(1, 1, SessionHolder::Owner));
  ASSERT_TRUE(session) << debug_string(session.error());
  SessionRun on_session(*session);

  ASSERT_TRUE(on_session(statements_of({GetParam().own_session_id})));
  const auto* answered = finished_at(on_session.events, 0);
  ASSERT_NE(answered, nullptr);
  ASSERT_NE(answered->result.outcome(), nullptr);
  // A copy is needed, since answered points into on_session.events and the next call replaces
  // them.
  const std::string id = *std::get<RowsOutcome>(answered->result.outcome()->result).rows.at(0).at(0);
  ASSERT_TRUE(run(engine_->query_rows(GetParam().end_session, {id})));

  // Whether the server's close has reached this side before the next run
  // depends on timing: when it has, the run sends nothing and says so; when
  // not, the statement meets the closed connection.
  auto after_end = on_session(statements_of({"SELECT 1"}));
  if (!after_end) {
    EXPECT_EQ(after_end.error().kind, ErrorKind::Lost) << debug_string(after_end.error());
    EXPECT_EQ(after_end.error().message, "The SQL session's connection was lost");
  } else {
    EXPECT_EQ(after_end->stopped_at, 0u);
    EXPECT_EQ(after_end->tx_state, TransactionState::Unknown);
    EXPECT_TRUE(has_warning(on_session.events,
                            "The SQL session was closed because its transaction state could not be confirmed. "
                            "Uncommitted work is not reused."));
  }

  // Whichever way the loss was noticed, the session must now be closed for good, and the message
  // changes from a lost connection to a closed session.
  auto closed = on_session(statements_of({"SELECT 1"}));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, ErrorKind::Lost);
  EXPECT_EQ(closed.error().message, "This SQL session is closed");
}

// Answers each lookup with the same engine and ignores the id, so the "c1" in the request below
// could be any string.
class OneConnection final : public OpenConnections {
 public:
  explicit OneConnection(EngineHandle engine) : engine_(std::move(engine)) {}
  Result<EngineHandle> find_open_connection(std::string_view) const override { return engine_; }

 private:
  EngineHandle engine_;
};

// The script contains no BEGIN; the request adds the transaction itself and reports it as a
// Wrapper event ahead of the statements. Wrappers do not shift indexes, so the duplicate insert is
// still statement 1. A count of 0 shows that the first insert, which had succeeded, was undone as
// well.
TEST_P(ScriptRunsOnServers, AnAtomicRunWhoseSecondInsertFailsLeavesNeitherRow) {
  const OneConnection connections(engine_);
  auto [sender, receiver] = base::unbounded_channel<RunEvent>();
  ScriptRunRequest request{"c1", statements_of({insert(1), insert(1)}), 0, 1, true, base::CancelHandle(),
                           std::move(sender)};
  const Result<RunSummary> summary = run(run_script_request(connections, std::move(request)));
  ASSERT_TRUE(summary) << debug_string(summary.error());
  EXPECT_EQ(summary->stopped_at, 1u);
  const std::vector<RunEvent> events = drain(receiver);
  ASSERT_FALSE(events.empty());
  // The extra parentheses keep the preprocessor from splitting the braced initializer at its comma
  // into several macro arguments.
  EXPECT_EQ(events.front(), (RunEvent{RunEvent::Wrapper{"BEGIN", std::nullopt}}));
  const auto* duplicate = finished_at(events, 1);
  ASSERT_NE(duplicate, nullptr);
  ASSERT_NE(duplicate->result.error(), nullptr);
  EXPECT_EQ(duplicate->result.error()->message, "Another row already has that value");
  EXPECT_EQ(count_rows(), "0");
}

// The generator's string follows the slash in each test name, for example
// ACommitWithoutATransactionWarns/PostgreSQL, which is the form SetUp turns into a table name.
INSTANTIATE_TEST_SUITE_P(EveryEngine, ScriptRunsOnServers, ::testing::ValuesIn(engine_cases),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::core
