// The owner's transaction commands and EXPLAIN on query tabs, through the
// real core bridge on PostgreSQL, MariaDB and an SQLite file.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/driver/pg_connection.h"
#include "engine/runs/explain.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/run_task.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_sessions.h"
#include "engine/runs/tab_transaction.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/state/shell_state.h"
#include "engine/store/job_registry.h"
#include "support/driver_test_support.h"
#include "support/live_connection_fixture.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace support = ::vesk::test;
using Mode = TabTransactionMode;

// The helpers wait for each answer through within and turn a missing one into an error value, so a
// server that does not answer fails the test with a message.
class TabTransactionLiveTest : public support::LiveConnectionFixture {
 protected:
  std::uint64_t open_sqlite() {
    return LiveConnectionFixture::open_sqlite("tx.sqlite", "CREATE TABLE seed (id INTEGER); INSERT INTO seed VALUES (1), (2);");
  }

  std::expected<TabTransactionDone, std::string> tx(std::uint64_t conn, Mode mode, std::uint64_t tab = 1) {
    auto done = within(run_tab_transaction(engine_, conn, tab, mode));
    if (!done) return std::unexpected(std::string("no answer"));
    return std::move(*done);
  }
  // Gives the refusal text, or "(done)" when the command went through. An unexpected success then
  // shows up as a plain text difference.
  std::string refusal(std::uint64_t conn, Mode mode, std::uint64_t tab = 1) {
    auto done = tx(conn, mode, tab);
    return done ? std::string("(done)") : done.error();
  }

  // Starts a run on the tab and waits for its job's end.
  std::uint64_t run(std::uint64_t conn, std::string sql, bool wait = true) {
    // Subscribe before starting: a short job could otherwise end before anyone listens, and the
    // loop below would miss its end.
    auto events = engine().jobs->subscribe();
    RunRequest request;
    request.conn = conn;
    request.tab = 1;
    request.sql = std::move(sql);
    // The scripts passed in may hold several statements, and all of them have to run, not just the
    // one at a caret.
    request.whole_text = true;
    request.approved = true;
    request.origin.kind = RunOrigin::Kind::Unrecorded;
    auto result = within(start_run(engine_, std::move(request)));
    EXPECT_TRUE(result && std::holds_alternative<RunStarted>(*result));
    // ASSERT macros cannot be used in a function that returns a value, so the failure is noted
    // above and the helper leaves by hand with 0.
    if (!result || !std::holds_alternative<RunStarted>(*result)) return 0;
    const std::uint64_t job = std::get<RunStarted>(*result).job;
    // With wait false the loop is skipped and the job may still be running on return. Otherwise it
    // ends with this job's JobEnded, or when no further event arrives; events of other jobs are
    // passed over.
    while (wait) {
      auto event = within(events.recv());
      if (!event || !*event) break;
      if ((*event)->job_id == job && std::holds_alternative<JobEnded>((*event)->body)) break;
    }
    return job;
  }

  // Empty both for a tab without a record and for a record without a session.
  std::optional<std::uint64_t> session_of(std::uint64_t conn, std::uint64_t tab = 1) {
    std::lock_guard guard(engine().tab_sessions->mutex);
    auto it = engine().tab_sessions->sessions.find({conn, tab});
    return it == engine().tab_sessions->sessions.end() ? std::nullopt : it->second.session;
  }

  ExplainOutcome explain(std::uint64_t conn, std::string sql, bool analyze = false, bool approved = false,
                         std::uint8_t access = 2) {
    ExplainRequest request{.conn = conn, .tab = 1, .sql = std::move(sql), .analyze = analyze,
                           .approved = approved, .access = access};
    auto outcome = within(start_explain(engine_, std::move(request)));
    // A missing answer becomes a refusal, so callers have just the two variants to tell apart.
    return outcome ? std::move(*outcome) : ExplainOutcome(refusal_from_text("no answer"));
  }
};

TEST_F(TabTransactionLiveTest, AFailedStatementLeavesTheTransactionFailedUntilRolledBack) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::uint64_t conn = open_server(pg, core::EngineKind::Postgres);
  auto begun = tx(conn, Mode::Begin);
  ASSERT_TRUE(begun) << begun.error();
  EXPECT_EQ(begun->transaction.state, TransactionState::Open);
  EXPECT_TRUE(begun->transaction.session_open);
  EXPECT_TRUE(begun->warnings.empty());

  // PostgreSQL refuses further statements in a transaction after one has failed, until it is
  // rolled back. The helper waits for the job to end, so the new state can be read right after it.
  run(conn, "SELECT * FROM no_such_table_i35");
  EXPECT_EQ(tab_transaction_state(engine(), conn, 1).state, TransactionState::Failed);
  // The commit is turned down and the state stays Failed, which leaves the rollback below
  // something to end.
  EXPECT_EQ(refusal(conn, Mode::Commit), "The transaction failed. Roll it back.");
  auto rolled = tx(conn, Mode::Rollback);
  ASSERT_TRUE(rolled) << rolled.error();
  EXPECT_EQ(rolled->transaction.state, TransactionState::Idle);
  EXPECT_TRUE(rolled->transaction.session_open);
  // A rollback with nothing open still reaches the session.
  auto again = tx(conn, Mode::Rollback);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->transaction.state, TransactionState::Idle);
  EXPECT_FALSE(tab_is_busy(engine(), conn, 1));
}

TEST_F(TabTransactionLiveTest, BeginAndCommitOnMariaDb) {
  VESK_REQUIRE_MYSQL(my);
  const std::uint64_t conn = open_server(my, core::EngineKind::MySql);
  ASSERT_TRUE(tx(conn, Mode::Begin));
  // An ordinary query that succeeds must leave the transaction as open as it was.
  run(conn, "SELECT 1");
  EXPECT_EQ(tab_transaction_state(engine(), conn, 1).state, TransactionState::Open);
  auto committed = tx(conn, Mode::Commit);
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ(committed->transaction.state, TransactionState::Idle);
  // This tab has already had a transaction. A tab that never began one is refused in other words,
  // as RefusalsComeInTheirOrder shows.
  EXPECT_EQ(refusal(conn, Mode::Commit), "There is no open transaction to commit.");
}

// Several reasons to refuse can hold at once, and the one named first is what the user reads, so
// the order of the checks matters.
TEST_F(TabTransactionLiveTest, RefusalsComeInTheirOrder) {
  const std::uint64_t conn = open_sqlite();
  EXPECT_EQ(refusal(conn, Mode::Commit), "There is no open transaction in this tab.");
  EXPECT_EQ(refusal(conn, Mode::Rollback), "There is no open transaction in this tab.");
  ASSERT_TRUE(tx(conn, Mode::Begin));
  EXPECT_EQ(refusal(conn, Mode::Begin), "A transaction is already open in this tab.");
  {
    std::lock_guard guard(engine().shell->workspace_mutex);
    // Tab 7 is listed under another connection than the one used in the calls below.
    engine().shell->workspace.tabs.push_back(Tab{7, "elsewhere", std::nullopt, TabKind{TabKind::Query{}}});
  }
  // Tab 7 has no transaction either, yet commit and rollback report the move, so that check comes
  // before the one for an open transaction.
  for (Mode mode : {Mode::Begin, Mode::Commit, Mode::Rollback}) {
    EXPECT_EQ(refusal(conn, mode, 7), "This query moved to another database. Use its current database.");
  }
  // For a handle that does not exist, only the refusal itself is checked, not its wording.
  EXPECT_NE(refusal(conn + 1000, Mode::Begin), "(done)");
  // The transaction begun above has survived all the refusals and can still be committed.
  ASSERT_TRUE(tx(conn, Mode::Commit));
}

TEST_F(TabTransactionLiveTest, ARefusedCommitLeavesTheRunningQuerysSessionOpen) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::uint64_t conn = open_server(pg, core::EngineKind::Postgres);
  ASSERT_TRUE(tx(conn, Mode::Begin));
  // Remembered to show later that the refused commands neither closed nor replaced the session.
  const std::optional<std::uint64_t> session = session_of(conn);
  ASSERT_TRUE(session);
  // Does not wait for the end: the sleep of 30 seconds keeps the tab busy while the commands below
  // are tried.
  const std::uint64_t job = run(conn, "SELECT pg_sleep(30)", false);
  ASSERT_TRUE(tab_is_busy(engine(), conn, 1));
  for (Mode mode : {Mode::Begin, Mode::Commit, Mode::Rollback}) {
    EXPECT_EQ(refusal(conn, mode), "A query is running in this tab. Stop it first.");
  }
  EXPECT_EQ(session_of(conn), session);
  // Subscribed before the cancel, so that the end of the job cannot slip by unseen.
  auto ended = engine().jobs->subscribe();
  engine().jobs->cancel(job);
  // A cancel is only a request. The tab stays busy until the job has ended, and a rollback sent
  // earlier would be refused like those above.
  while (auto event = within(ended.recv())) {
    if (!*event || ((*event)->job_id == job && std::holds_alternative<JobEnded>((*event)->body))) break;
  }
  ASSERT_TRUE(tx(conn, Mode::Rollback));
}

// Other parts read the catalog version to learn that tables may have changed. A change made inside
// a transaction counts when it is committed, and just once.
TEST_F(TabTransactionLiveTest, ACommitAfterATableWasCreatedRaisesTheCatalogOnce) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::uint64_t conn = open_server(pg, core::EngineKind::Postgres);
  ASSERT_TRUE(tx(conn, Mode::Begin));
  run(conn, "CREATE TEMP TABLE i35_made_in_tx (id int)");
  // Read after the table was created but before the commit, so the step of one below can come only
  // from the commit.
  const std::uint64_t before = catalog_version(engine(), conn);
  ASSERT_TRUE(tx(conn, Mode::Commit));
  EXPECT_EQ(catalog_version(engine(), conn), before + 1);
  // An empty transaction must not raise the version again, which shows that the flag was used up
  // by the first commit.
  ASSERT_TRUE(tx(conn, Mode::Begin));
  ASSERT_TRUE(tx(conn, Mode::Commit));
  EXPECT_EQ(catalog_version(engine(), conn), before + 1);
}

TEST_F(TabTransactionLiveTest, ExplainOnEveryEngine) {
  // An ASSERT inside this lambda leaves only the lambda, so a failure on one engine does not keep
  // the others from being checked.
  auto check = [&](std::uint64_t conn, std::string_view what) {
    ExplainOutcome outcome = explain(conn, "SELECT 1");
    // The message after the assertion is evaluated only when it fails, that is when the outcome
    // does hold a refusal; std::get would throw otherwise.
    ASSERT_TRUE(std::holds_alternative<PlanResult>(outcome))
        << what << ": " << std::get<ExplainRefusal>(outcome).message;
    const PlanResult& plan = std::get<PlanResult>(outcome);
    EXPECT_FALSE(plan.plan.native.empty()) << what;
    EXPECT_FALSE(plan.plan.analyzed) << what;
    EXPECT_FALSE(tab_is_busy(engine(), conn, 1)) << what;
    // Blank text is refused with its own message on each engine checked.
    EXPECT_TRUE(std::get<ExplainRefusal>(explain(conn, "  ")).message == "Nothing to explain.") << what;
  };
  check(open_sqlite(), "SQLite");
  within(close_all_connections(engine_));
  // A server without settings is passed over, so the SQLite part also runs where no server is set
  // up.
  if (auto pg = support::postgres_settings()) {
    check(open_server(*pg, core::EngineKind::Postgres), "PostgreSQL");
    within(close_all_connections(engine_));
  }
  if (auto my = support::mysql_settings()) check(open_server(*my, core::EngineKind::MySql), "MariaDB");
}

// In PostgreSQL, EXPLAIN ANALYZE really executes the statement. A DELETE therefore needs approval
// first, and its effect has to be undone afterwards.
TEST_F(TabTransactionLiveTest, AnalyzeWaitsForApprovalAndLeavesDeletedRowsInPlace) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::uint64_t conn = open_server(pg, core::EngineKind::Postgres);
  // Drops a table left behind by an earlier run that stopped halfway, then starts with two rows.
  run(conn, "DROP TABLE IF EXISTS i35_explained; CREATE TABLE i35_explained (id int); "
            "INSERT INTO i35_explained VALUES (1), (2)");
  // Job count and transaction state are taken before the request, to show that asking for approval
  // starts no job and leaves the tab as it was.
  const std::uint64_t jobs_before = jobs_snapshot(*engine().jobs).size();
  const TabTransaction state_before = tab_transaction_state(engine(), conn, 1);
  ExplainOutcome asked = explain(conn, "DELETE FROM i35_explained", true, false);
  ASSERT_TRUE(std::holds_alternative<ExplainRefusal>(asked));
  EXPECT_TRUE(std::get<ExplainRefusal>(asked).needs_approval);
  EXPECT_EQ(std::get<ExplainRefusal>(asked).message, std::string(analyze_approval_message));
  EXPECT_EQ(jobs_snapshot(*engine().jobs).size(), jobs_before);
  EXPECT_EQ(tab_transaction_state(engine(), conn, 1), state_before);

  ExplainOutcome analyzed = explain(conn, "DELETE FROM i35_explained", true, true);
  ASSERT_TRUE(std::holds_alternative<PlanResult>(analyzed)) << std::get<ExplainRefusal>(analyzed).message;
  EXPECT_TRUE(std::get<PlanResult>(analyzed).plan.analyzed);
  // The job number also identifies the held run, so it serves to fetch the rows below.
  const std::uint64_t count = run(conn, "SELECT count(*) FROM i35_explained");
  auto rows = held_result_at(*find_held_run(engine(), count), 0);
  // Three things can be missing: the result, the rows it points to, and a first row. All are
  // checked before the cell is read.
  ASSERT_TRUE(rows && *rows && !(*rows)->empty());
  // Cells are held as text. Both rows are still counted, so the analyzed DELETE did not last.
  EXPECT_EQ((**rows)[0][0], "2");
  run(conn, "DROP TABLE i35_explained");
}

// The server ends the backend while the tab believes its transaction is open. EXPLAIN is the first
// command to meet the dead session, and the tab must not go on showing a transaction that no
// longer exists.
TEST_F(TabTransactionLiveTest, AnExplainOnATerminatedSessionLeavesNoTransactionOpen) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::uint64_t conn = open_server(pg, core::EngineKind::Postgres);
  ASSERT_TRUE(tx(conn, Mode::Begin));
  // The tab's open transaction ties its runs to one session, so this is the process that the
  // EXPLAIN below will rely on.
  const std::uint64_t pid_job = run(conn, "SELECT pg_backend_pid()");
  auto pid = held_result_at(*find_held_run(engine(), pid_job), 0);
  ASSERT_TRUE(pid && *pid && !(*pid)->empty());
  // A separate connection does the killing, so its own answer is not lost along with the
  // terminated backend.
  auto admin = support::run(core::PgConnection::connect(support::pg_options(pg)));
  ASSERT_TRUE(admin);
  ASSERT_TRUE(support::run(admin->execute("SELECT pg_terminate_backend(" + *(**pid)[0][0] + ")")));

  ExplainOutcome outcome = explain(conn, "SELECT 1");
  ASSERT_TRUE(std::holds_alternative<ExplainRefusal>(outcome));
  // The core reports the connection itself gone, so the tab's record goes
  // with the connection's sessions; either way no transaction shows open.
  const TabTransaction state = tab_transaction_state(engine(), conn, 1);
  EXPECT_FALSE(transaction_is_open(state.state));
  EXPECT_FALSE(state.session_open);
  // The notice is expected only if the record is still there as Closed; if it went with the
  // connection, there is nothing to carry one.
  if (state.state == TransactionState::Closed) { EXPECT_EQ(state.notice, std::string(closed_session_notice)); }
  EXPECT_FALSE(tab_is_busy(engine(), conn, 1));
}

}  // namespace
}  // namespace vesk::engine
