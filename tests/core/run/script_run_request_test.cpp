/*
 * Sends whole script requests through run_script_request to a fake engine and checks what is
 * refused up front, what the engine is handed and which events reach the listener. A plain request
 * is passed on as written; an atomic one is checked first and then enclosed in BEGIN and COMMIT.
 * run() blocks until the request ends and leaves its events in `events`, while the engine records
 * the runs and queries it was given. Each run() looks up connections in the current engine, so
 * use() and any faked answers must come before it.
 */
#include "core/run/script_run_request.h"

#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "core/run/atomic_script.h"
#include "core/run/fake_engine.h"

namespace vesk::core {
namespace {

using test::FakeEngine;
using test::script;

class ScriptRunRequestTest : public ::testing::Test {
 protected:
  // Each call has a channel of its own, so events of an earlier request cannot mix in. `events` is
  // replaced even when the request is refused. The default key "c1" is the one the fake connection
  // list knows; another key stands for a closed connection.
  Result<RunSummary> run(std::vector<ScriptStatement> statements, bool atomic, std::uint8_t transaction_commands = 0,
                         std::uint8_t access = 1, std::string key = "c1") {
    auto [sender, receiver] = base::unbounded_channel<RunEvent>();
    const test::OneOpenConnection connections(engine);
    ScriptRunRequest request{std::move(key), std::move(statements), transaction_commands, access, atomic, cancel,
                             std::move(sender)};
    Result<RunSummary> result = runtime.block_on(run_script_request(connections, std::move(request)));
    events = test::without_times(test::drain(receiver));
    return result;
  }

  // Installs a new engine, which also discards the recorded runs and queries and the faked answers
  // of the old one.
  void use(EngineKind kind, bool read_only = false) { engine = std::make_shared<FakeEngine>(kind, read_only); }

  base::Runtime runtime{1};
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>(EngineKind::Postgres);
  base::CancelHandle cancel;
  std::vector<RunEvent> events;
};

// The added BEGIN and COMMIT are reported by label and without an index, so the owner's statements
// keep their own numbering.
RunEvent wrapper(const char* label, std::optional<VeskError> error = std::nullopt) {
  return RunEvent{RunEvent::Wrapper{label, std::move(error)}};
}

StatementResult inserted() { return StatementResult{test::done("INSERT")}; }

// Both the commit and the transaction_commands value arrive unchanged: for a plain request,
// judging them is left to the engine.
TEST_F(ScriptRunRequestTest, APlainRequestGoesToTheEngineUnchecked) {
  const Result<RunSummary> summary = run(script({"create table t (a int)", "commit"}), false, 1);
  ASSERT_TRUE(summary.has_value());
  ASSERT_EQ(engine->runs.size(), 1u);
  EXPECT_EQ(engine->runs[0].statements, script({"create table t (a int)", "commit"}));
  EXPECT_EQ(engine->runs[0].transaction_commands, 1);
}

// The failure is the returned error and not an event, because no run ever started.
TEST_F(ScriptRunRequestTest, AClosedConnectionIsTheRequestsError) {
  const Result<RunSummary> summary = run(script({"select 1"}), false, 0, 1, "c2");
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error().kind, ErrorKind::Lost);
  EXPECT_EQ(summary.error().message, "That connection is closed");
}

TEST_F(ScriptRunRequestTest, AnAtomicRunShowsItsOwnStatementsAndTheWrapper) {
  // Transaction commands are off for the owner's statements; the wrapper runs anyway.
  const Result<RunSummary> summary = run(script({"insert into t values (1)", "insert into t values (2)"}), true, 0);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->stopped_at, std::nullopt);
  EXPECT_EQ(events, (std::vector<RunEvent>{wrapper("BEGIN"), test::started(0), test::finished(inserted(), 0, 1),
                                           test::started(1), test::finished(inserted(), 1, 2), wrapper("COMMIT")}));
  EXPECT_EQ(engine->runs[0].statements,
            (std::vector<ScriptStatement>{{"BEGIN", 1, 1}, {"insert into t values (1)", 1, 1},
                                          {"insert into t values (2)", 2, 2}, {"COMMIT", 3, 3}}));
}

// stopped_at is 1 in the owner's numbering, although the failing INSERT is index 2 for the engine.
// COMMIT shows up neither as a wrapper event nor as a skipped statement; the warning tells the
// listener that the first INSERT was undone too.
TEST_F(ScriptRunRequestTest, AFailedStatementOfAnAtomicRunLeavesNothingCommitted) {
  const VeskError duplicate = VeskError::other("Another row already has that value");
  engine->connection.statements["insert into t values (2)"].error = duplicate;
  const Result<RunSummary> summary = run(script({"insert into t values (1)", "insert into t values (2)"}), true);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->stopped_at, 1u);
  EXPECT_EQ(events,
            (std::vector<RunEvent>{
                wrapper("BEGIN"), test::started(0), test::finished(inserted(), 0, 1), test::started(1),
                test::finished(StatementResult{duplicate}, 1, 2),
                test::warning("The script ended inside a failed transaction. It was rolled back, so nothing in it "
                              "was saved.")}));
  EXPECT_EQ(std::count(engine->connection.log.begin(), engine->connection.log.end(), "execute: COMMIT"), 0);
  EXPECT_EQ(std::count(engine->connection.log.begin(), engine->connection.log.end(), "rollback_quietly"), 1);
}

TEST_F(ScriptRunRequestTest, AtomicRunsAreRefusedBeforeAnythingRuns) {
  struct Case {
    EngineKind kind;
    bool read_only;
    std::uint8_t access;
    std::vector<ScriptStatement> statements;
    ErrorKind error_kind;
    const char* message;
    const char* hint;
  };
  // A read only engine and access 0 lead to the same refusal by separate ways. The COMMIT is
  // refused even though transaction_commands is 1, since it would end the added transaction early.
  // In MySQL, DDL commits implicitly, so a later rollback could not undo what ran before it.
  const Case cases[] = {
      {EngineKind::Postgres, true, 1, script({"insert into t values (1)"}), ErrorKind::ReadOnly,
       "This connection is read only", "Unlock editing to make changes."},
      {EngineKind::Postgres, false, 0, script({"insert into t values (1)"}), ErrorKind::ReadOnly,
       "This connection is read only", "Unlock editing to make changes."},
      {EngineKind::Postgres, false, 1, script({"insert into t values (1)", "COMMIT"}), ErrorKind::Other,
       "Remove transaction commands before running an atomic script",
       "VESK adds BEGIN and COMMIT around the selected statements."},
      {EngineKind::MySql, false, 2, script({"alter table t add c int"}), ErrorKind::Other,
       "MySQL atomic scripts support queries and data changes",
       "DDL can commit implicitly. Run it separately with its server-specific consequences."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    use(c.kind, c.read_only);
    const Result<RunSummary> summary = run(c.statements, true, 1, c.access);
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error().kind, c.error_kind);
    EXPECT_EQ(summary.error().message, c.message);
    EXPECT_EQ(summary.error().hint, c.hint);
    EXPECT_EQ(summary.error().detail, std::nullopt);
    EXPECT_TRUE(engine->runs.empty());
  }
}

TEST_F(ScriptRunRequestTest, MySqlAtomicRunsNeedInnoDbTables) {
  use(EngineKind::MySql);
  // In MySQL a doubled backtick inside a quoted name stands for one, so `t``x` in the statement
  // has to match the table t`x in this answer, and the message shows the plain name.
  engine->query_answer = std::vector<RawRow>{{"app", "t`x", "MyISAM", "1"}, {"app", "u", "InnoDB", "1"}};
  Result<RunSummary> refused = run(script({"update `t``x` set a = 1"}), true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "app.t`x cannot be part of an atomic script");
  EXPECT_EQ(refused.error().hint,
            "It uses the MyISAM storage engine, which saves each change at once and cannot roll back. Use InnoDB "
            "tables, or run without the atomic option.");
  EXPECT_EQ(engine->queries, (std::vector<std::string>{std::string(mysql_base_tables_sql)}));
  EXPECT_TRUE(engine->runs.empty());

  // The MyISAM table is still in the answer, but this statement does not touch it: only the tables
  // a script uses can block it.
  EXPECT_TRUE(run(script({"update u set a = 1"}), true).has_value());
  EXPECT_EQ(engine->runs.size(), 1u);

  // When the storage engines cannot be read, the request fails with that query's own error and
  // does not run on a guess.
  engine->query_answer = fail(VeskError(ErrorKind::Auth, "You do not have access to that table"));
  Result<RunSummary> unreadable = run(script({"update u set a = 1"}), true);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message, "You do not have access to that table");
}

// Neither kind should reach the user as it is: both become Lost with the standard message, and
// only the detail is kept. Plain and atomic requests are both tried because the atomic one does
// more before its statements run.
TEST_F(ScriptRunRequestTest, ANetworkFailureToStartReadsConnectionLost) {
  for (ErrorKind kind : {ErrorKind::Unreachable, ErrorKind::Tls}) {
    for (bool atomic : {false, true}) {
      VeskError refused(kind, "Could not reach the server");
      refused.detail = "connection refused";
      engine->open_error = refused;
      const Result<RunSummary> summary = run(script({"insert into t values (1)"}), atomic);
      ASSERT_FALSE(summary.has_value());
      EXPECT_EQ(summary.error().kind, ErrorKind::Lost);
      EXPECT_EQ(summary.error().message, "Connection lost");
      EXPECT_EQ(summary.error().detail, "connection refused");
    }
  }
}

// run() keeps its receiver alive until the request ends, so this test builds the request by hand
// and holds the receiver in an optional that the hook can empty while the first INSERT is running.
TEST_F(ScriptRunRequestTest, AGoneListenerCancelsAnAtomicRun) {
  std::optional<base::UnboundedReceiver<RunEvent>> receiver;
  auto [sender, owned] = base::unbounded_channel<RunEvent>();
  receiver.emplace(std::move(owned));
  engine->connection.statements["insert into t values (1)"].on_start = [&receiver] { receiver.reset(); };
  const test::OneOpenConnection connections(engine);
  ScriptRunRequest request{"c1", script({"insert into t values (1)", "insert into t values (2)"}), 0, 1, true, cancel,
                           std::move(sender)};
  const Result<RunSummary> summary = runtime.block_on(run_script_request(connections, std::move(request)));
  ASSERT_TRUE(summary.has_value());
  // The request was given the fixture's handle, so a cancel made inside the run is visible here.
  // Without a COMMIT the first INSERT is not saved alone, which is what an atomic run promises.
  EXPECT_TRUE(cancel.is_cancelled());
  EXPECT_TRUE(summary->cancelled);
  EXPECT_EQ(std::count(engine->connection.log.begin(), engine->connection.log.end(), "execute: COMMIT"), 0);
}

}  // namespace
}  // namespace vesk::core
