// Runs of query tabs through the real core bridge on PostgreSQL, MariaDB
// and an SQLite file: session reuse, time-outs and stops, a lost session
// inside a transaction, and the catalog after a schema change.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "core/driver/pg_connection.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/run_task.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/sessions_registry.h"
#include "support/driver_test_support.h"
#include "support/live_connection_fixture.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace support = ::vesk::test;

// Runs SQL through start_run on live databases and watches it from outside, through job events and
// the held run. A test starts a run with start, reads its events with follow, and calls
// wait_halted before it looks at state that may settle after the job's end.
class RunTaskLiveTest : public support::LiveConnectionFixture {
 protected:
  void SetUp() override {
    LiveConnectionFixture::SetUp();
    // Subscribed before any run starts, so the first event of the first job is not missed.
    events_.emplace(engine().jobs->subscribe());
  }

  std::uint64_t open_sqlite() {
    return LiveConnectionFixture::open_sqlite("runs.sqlite", "CREATE TABLE seed (id INTEGER);");
  }

  std::uint64_t start(std::uint64_t conn, std::string sql, std::optional<std::uint64_t> timeout = std::nullopt,
                      std::uint64_t tab = 1) {
    RunRequest request;
    request.conn = conn;
    request.tab = tab;
    request.sql = std::move(sql);
    request.whole_text = true;
    request.timeout = timeout;
    // Approved in advance, so statements that would otherwise need a confirmation start straight
    // away.
    request.approved = true;
    request.origin.kind = RunOrigin::Kind::Unrecorded;
    auto result = within(start_run(engine_, std::move(request)));
    EXPECT_TRUE(result && std::holds_alternative<RunStarted>(*result));
    // The expectation above does not leave the function, so the result is checked again before it
    // is read. 0 stands for a run that did not start.
    return result && std::holds_alternative<RunStarted>(*result) ? std::get<RunStarted>(*result).job : 0;
  }

  struct Followed {
    std::vector<std::string> types;
    // Stays empty when the events are lost, so tests check it before they read the state.
    std::optional<JobOutcome> outcome;
  };
  // The job's payload types up to its end; with `stop_at_start`, the job is
  // cancelled once its first statement started.
  Followed follow(std::uint64_t job, bool stop_at_start = false) {
    Followed seen;
    for (;;) {
      auto event = within(events_->recv());
      // The outer check catches a wait that ran out, the inner one a receiver that can deliver no
      // more.
      if (!event || !*event) {
        ADD_FAILURE() << "the job's events were lost";
        return seen;
      }
      // Events of other jobs are read and thrown away, so jobs have to be followed in the order
      // they were started.
      if ((*event)->job_id != job) continue;
      if (const auto* payload = std::get_if<JobPayload>(&(*event)->body)) {
        std::string type(payload->payload.as_object().find("type")->as_string());
        // Waiting for "started" makes the stop hit a statement under way, not one that was still
        // to begin.
        if (type == "started" && stop_at_start) engine().jobs->cancel(job);
        // The outcome is joined to the summary, as in "summary:completed", so a single list shows
        // order and ending.
        if (type == "summary") type += ":" + std::string(payload->payload.as_object().find("outcome")->as_string());
        seen.types.push_back(std::move(type));
      }
      if (const auto* ended = std::get_if<JobEnded>(&(*event)->body)) {
        seen.outcome = ended->outcome;
        return seen;
      }
    }
  }
  void wait_halted(std::uint64_t job) { wait_halted(find_held_run(engine(), job)); }
  void wait_halted(SharedRun run) {
    ASSERT_TRUE(run);
    // Subscribed before halted is first looked at, so a signal sent in between is not lost. The
    // flag itself is read under control_mutex each time.
    auto fired = run->cancel.subscribe();
    within(fired.wait_for([&](const std::uint64_t&) {
      std::lock_guard guard(run->control_mutex);
      return run->control.halted;
    }));
  }

  std::optional<base::BroadcastReceiver<JobEvent>> events_;
};

TEST_F(RunTaskLiveTest, ASecondRunReusesTheTabsSessionOnEveryEngine) {
  auto check = [&](std::uint64_t conn, std::string_view what) {
    const auto first = follow(start(conn, "SELECT 1"));
    // Two session payloads appear because the tab has no session yet. The second run shows none,
    // which is the proof that it reused the first one's session.
    EXPECT_EQ(first.types, (std::vector<std::string>{"session", "session", "started", "statement",
                                                     "summary:completed"}))
        << what;
    const auto second = follow(start(conn, "SELECT 2"));
    EXPECT_EQ(second.types, (std::vector<std::string>{"started", "statement", "summary:completed"})) << what;
  };
  check(open_sqlite(), "SQLite");
  within(close_all_connections(engine_));
  // A server without settings is passed over, so the SQLite part still counts on a machine that
  // has no servers.
  if (auto pg = support::postgres_settings()) {
    check(open_server(*pg, core::EngineKind::Postgres), "PostgreSQL");
    within(close_all_connections(engine_));
  }
  if (auto my = support::mysql_settings()) check(open_server(*my, core::EngineKind::MySql), "MariaDB");
}

TEST_F(RunTaskLiveTest, ATimeOutEndsTimedOutAndAnOwnersStopCancelled) {
  auto check = [&](std::uint64_t conn, const std::string& sleep, std::string_view what) {
    // The time-out of 1 runs out well before the 5 second sleep does.
    const std::uint64_t timed = start(conn, sleep, 1);
    const auto seen = follow(timed);
    ASSERT_TRUE(seen.outcome) << what;
    EXPECT_EQ(seen.outcome->state, JobOutcome::State::TimedOut) << what;
    // The job's end can be seen before the run has halted, so the time-out mark is read only after
    // this wait.
    wait_halted(timed);
    EXPECT_TRUE(run_control_timed_out(*find_held_run(engine(), timed))) << what;

    // A time-out of 60 is far longer than the sleep, so only the stop sent by follow can end this
    // run early.
    const std::uint64_t stopped = start(conn, sleep, 60);
    const auto cancelled = follow(stopped, true);
    ASSERT_TRUE(cancelled.outcome) << what;
    EXPECT_EQ(cancelled.outcome->state, JobOutcome::State::Cancelled) << what;
    EXPECT_EQ(cancelled.types.back(), "summary:cancelled") << what;
    wait_halted(stopped);
    // Both runs ended early; this mark is what tells a time-out from an owner's stop.
    EXPECT_FALSE(run_control_timed_out(*find_held_run(engine(), stopped))) << what;
  };
  VESK_REQUIRE_POSTGRES(pg);
  check(open_server(pg, core::EngineKind::Postgres), "SELECT pg_sleep(5)", "PostgreSQL");
  within(close_all_connections(engine_));
  VESK_REQUIRE_MYSQL(my);
  check(open_server(my, core::EngineKind::MySql), "SELECT SLEEP(5)", "MariaDB");
}

TEST_F(RunTaskLiveTest, ATerminatedBackendClosesTheTabsOpenTransaction) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::uint64_t conn = open_server(pg, core::EngineKind::Postgres);
  ASSERT_EQ(follow(start(conn, "BEGIN")).types.back(), "summary:completed");
  EXPECT_EQ(tab_transaction_state(engine(), conn, 1).state, TransactionState::Open);
  // Runs in the tab's own session, so the number belongs to the very backend that holds the open
  // transaction.
  const std::uint64_t pid_job = start(conn, "SELECT pg_backend_pid()");
  follow(pid_job);
  wait_halted(pid_job);
  auto pid = held_result_at(*find_held_run(engine(), pid_job), 0);
  ASSERT_TRUE(pid && *pid && !(*pid)->empty());
  const std::string backend = *(**pid)[0][0];
  // A separate connection outside the engine ends the backend, so the engine gets no notice until
  // it next uses the session.
  auto admin = support::run(core::PgConnection::connect(support::pg_options(pg)));
  ASSERT_TRUE(admin);
  ASSERT_TRUE(support::run(admin->execute("SELECT pg_terminate_backend(" + backend + ")")));

  // This run is the first to meet the dead session. It must warn, and the tab must show its
  // transaction as closed, not as still open. How the SELECT itself ends is left open here.
  const auto after = follow(start(conn, "SELECT 1"));
  ASSERT_TRUE(after.outcome);
  EXPECT_NE(std::find(after.types.begin(), after.types.end(), "warning"), after.types.end());
  const TabTransaction state = tab_transaction_state(engine(), conn, 1);
  EXPECT_EQ(state.state, TransactionState::Closed);
  EXPECT_FALSE(state.session_open);
  EXPECT_EQ(state.notice, std::string(closed_session_notice));
}

TEST_F(RunTaskLiveTest, ACreatedTableRaisesTheCatalogVersionBeforeTheJobEnds) {
  const std::uint64_t conn = open_sqlite();
  const std::uint64_t before = catalog_version(engine(), conn);
  const std::uint64_t job = start(conn, "CREATE TABLE made_here (id INTEGER)");
  const auto seen = follow(job);
  ASSERT_TRUE(seen.outcome);
  EXPECT_EQ(seen.outcome->state, JobOutcome::State::Completed);
  // Read right after the end event with no further wait, so the version must have risen by then.
  EXPECT_GT(catalog_version(engine(), conn), before);
  // Taken before the next run starts, so the wait below does not depend on the first run still
  // being found by its id.
  SharedRun created = find_held_run(engine(), job);
  // The tab is free while the refresh may still run.
  const std::uint64_t next = start(conn, "SELECT 1");
  EXPECT_NE(next, 0u);
  follow(next);
  // The listing is checked only once the first run has halted, because its refresh may go on after
  // the job has ended.
  wait_halted(created);
  const auto listing = engine().sessions->connection_state("c");
  ASSERT_TRUE(listing.if_open());
  const auto& tables = listing.if_open()->listing;
  EXPECT_TRUE(std::ranges::any_of(tables, [](const core::TableEntry& t) { return t.name == "made_here"; }));
}

TEST_F(RunTaskLiveTest, ACommitThatEndsATransactionWithASchemaChangeRaisesTheCatalogVersionAgain) {
  const std::uint64_t conn = open_sqlite();
  ASSERT_EQ(follow(start(conn, "BEGIN")).types.back(), "summary:completed");
  ASSERT_EQ(follow(start(conn, "CREATE TABLE in_tx (id INTEGER)")).types.back(), "summary:completed");
  // Measured after the CREATE, so its own rise is already included and only later ones count.
  const std::uint64_t altered = catalog_version(engine(), conn);
  ASSERT_EQ(follow(start(conn, "SELECT 1")).types.back(), "summary:completed");
  // A plain SELECT inside the transaction must not raise the version, or each query would make the
  // catalog look changed.
  EXPECT_EQ(catalog_version(engine(), conn), altered);
  ASSERT_EQ(follow(start(conn, "COMMIT")).types.back(), "summary:completed");
  // COMMIT names no table, yet it raises the version, because the transaction it ends contained a
  // schema change.
  EXPECT_GT(catalog_version(engine(), conn), altered);
}

}  // namespace
}  // namespace vesk::engine
