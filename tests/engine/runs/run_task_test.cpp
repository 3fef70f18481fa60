/*
 * Drives start_run against a scripted core and checks what comes out: the job's payloads, the
 * tab's session and the held run. A test first scripts the core's answers, then starts a run and
 * follows its events up to the end. Answers can be given at once, held back until the test
 * releases them, or dropped, which makes stops and late sessions repeatable without timing. Events
 * and tab records carry over between runs of one test, so the order of scripts, starts and follows
 * matters.
 */
#include "engine/runs/run_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "base/json/writer.h"
#include "engine/runs/end_run.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/run_words.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;
using core::RunEvent;

// The core's side of a run: the events it sends, then its final reply.
struct ScriptedRun {
  std::vector<RunEvent> events;
  test::FakeCore::Reply reply;
};

// Sends all events before it returns the reply, so the run sees them in the order a real core
// would use. The script is captured by value and stays valid for as long as the responder does.
// Only the two run requests carry an event sender, so use this for RunOnSession and
// RunScriptAtomic alone.
test::FakeCore::Responder replay(ScriptedRun scripted) {
  return [scripted](const core::CoreRequest& request) -> test::FakeCore::Reply {
    // Points into the request, which outlives this call, so nothing is copied.
    const base::UnboundedSender<RunEvent>* events = nullptr;
    if (const auto* run = std::get_if<core::requests::RunOnSession>(&request.value)) events = &run->events;
    if (const auto* run = std::get_if<core::requests::RunScriptAtomic>(&request.value)) events = &run->events;
    for (const RunEvent& event : scripted.events) events->send(event);
    return scripted.reply;
  };
}

RunEvent started(std::size_t index) { return RunEvent{RunEvent::StatementStarted{index}}; }
RunEvent finished(std::size_t index, core::StatementResult result, std::uint32_t line = 1) {
  return RunEvent{RunEvent::StatementFinished{.result = std::move(result), .index = index, .elapsed_ms = 2, .line = line}};
}
// Every row is the same single cell "1": tests look at the number of rows, not at their contents.
core::StatementResult rows(std::size_t count) {
  core::RowsOutcome outcome{.columns = {{.name = "n", .type_name = "INTEGER"}},
                            .rows = std::vector<core::Row>(count, core::Row{core::Cell("1")}),
                            .truncated = false};
  return core::StatementResult{core::StatementOutcome{.result = std::move(outcome), .extra_results = {}}};
}
core::StatementResult done(std::string label) {
  return core::StatementResult{core::StatementOutcome{.result = core::DoneOutcome{std::move(label)}, .extra_results = {}}};
}
// The final reply of a run on a session. The defaults describe a run that went to its end and left
// no transaction open.
core::CoreReply session_end(bool cancelled = false, core::TransactionState state = core::TransactionState::NoTransaction) {
  return core::CoreReply(core::SessionRunResult{.stopped_at = std::nullopt,
                                                .elapsed_ms = 4,
                                                .cancelled = cancelled,
                                                .tx_statements = 0,
                                                .tx_state = state});
}

// Holds one open SQLite connection and a subscription to the job events. The pattern is start,
// follow, then wait_halted where a test reads the held run, since follow returns at the job's end
// event and the run may halt later.
class RunTaskTest : public test::EngineFixture {
 protected:
  static constexpr std::uint64_t lite = 3;

  void SetUp() override {
    EngineFixture::SetUp();
    SavedConnection sqlite;
    sqlite.id = "lite";
    sqlite.name = "Notes";
    sqlite.engine = core::EngineKind::Sqlite;
    sqlite.file = "/tmp/notes.db";
    // The run needs the connection in three places: saved, marked open, and with a handle under
    // the same number. The base SetUp has to come first, because it provides the engine.
    save_connection(sqlite);
    mark_open(sqlite.id, lite);
    insert_open_handle(engine(), lite, sqlite, std::nullopt);
    // Subscribed before any job exists, so follow can read each job from its first event.
    events_.emplace(engine().jobs->subscribe());
  }

  std::uint64_t start(std::string sql, std::uint64_t tab = 1, bool atomic = false) {
    RunRequest request;
    request.conn = lite;
    request.tab = tab;
    request.sql = std::move(sql);
    request.whole_text = true;
    request.atomic = atomic;
    request.approved = true;
    request.origin.kind = RunOrigin::Kind::Unrecorded;
    auto result = runtime_.block_on(start_run(engine_, std::move(request)));
    // A refusal carries a message for the user; adding it to the failure shows why a run did not
    // start.
    if (const auto* refused = std::get_if<RunRefusal>(&result)) ADD_FAILURE() << refused->message;
    return std::holds_alternative<RunStarted>(result) ? std::get<RunStarted>(result).job : 0;
  }

  // The job's payloads up to its end, and the outcome it ended with.
  std::pair<std::vector<base::json::Value>, JobOutcome> follow(std::uint64_t job) {
    std::vector<base::json::Value> payloads;
    // 0 is what start returns on failure. No events would ever come for it, so waiting would hang
    // the test.
    if (job == 0) return {payloads, JobOutcome{}};
    for (;;) {
      auto event = runtime_.block_on(events_->recv());
      if (!event) {
        ADD_FAILURE() << "the job's events were lost";
        return {payloads, JobOutcome{}};
      }
      // Events of other jobs are used up here, so jobs must be followed in the order they run.
      if (event->job_id != job) continue;
      if (const auto* payload = std::get_if<JobPayload>(&event->body)) payloads.push_back(payload->payload);
      if (const auto* ended = std::get_if<JobEnded>(&event->body)) return {payloads, ended->outcome};
    }
  }
  void wait_halted(std::uint64_t job) {
    SharedRun run = find_held_run(engine(), job);
    ASSERT_TRUE(run);
    auto fired = run->cancel.subscribe();
    // Looks at halted under its mutex after each signal, and subscribes before the first look so
    // that no signal falls in between.
    runtime_.block_on(fired.wait_for([&](const std::uint64_t&) {
      std::lock_guard guard(run->control_mutex);
      return run->control.halted;
    }));
  }

  static std::vector<std::string> types(const std::vector<base::json::Value>& payloads) {
    std::vector<std::string> out;
    for (const auto& payload : payloads) {
      std::string type(payload.as_object().find("type")->as_string());
      // The phase is added to session payloads, which tells "session:opening" from "session:ready"
      // in the expected lists.
      if (type == "session") type += ":" + std::string(payload.as_object().find("phase")->as_string());
      out.push_back(type);
    }
    return out;
  }
  // Gives JSON text, so expected strings carry their own quotes, as in "\"completed\"", and
  // numbers do not.
  static std::string text(const base::json::Value& value) { return base::json::to_string(value); }
  // The key must exist, because the pointer that find returns is used without a check.
  static const base::json::Value& field(const base::json::Value& value, std::string_view key) {
    return *value.as_object().find(key);
  }

  std::optional<base::BroadcastReceiver<JobEvent>> events_;
};

TEST_F(RunTaskTest, PayloadsFollowTheCoresOrderAndASecondRunReusesTheSession) {
  core_->script(K::OpenSqlSession, core::CoreReply(core::OpenedSqlSession{.session = 40}));
  core::ResultSet second_set{.columns = {{.name = "m", .type_name = "INTEGER"}}, .rows = {{core::Cell("2")}}};
  // The core sends the extra set before it reports its statement as finished. The run announces it
  // as "extra" at once, but gives it an entry of its own only after the statement's first result.
  core_->script(K::RunOnSession,
                replay({.events = {started(0), RunEvent{RunEvent::ExtraResults{.index = 0, .sets = {second_set}}},
                                   finished(0, rows(1)), RunEvent{RunEvent::Warning{"note"}}, started(1),
                                   finished(1, done("SET"), 2)},
                        .reply = session_end()}));
  const std::uint64_t job = start("SELECT 1, 2;\nSET x = 1");
  auto [payloads, outcome] = follow(job);
  // Counted from 0, the statement's own entry is at 4, its extra set at 5 and the summary at 9;
  // the checks below use these positions.
  EXPECT_EQ(types(payloads), (std::vector<std::string>{"session:opening", "session:ready", "started", "extra",
                                                       "statement", "statement", "warning", "started", "statement",
                                                       "summary"}));
  EXPECT_EQ(outcome.state, JobOutcome::State::Completed);
  // The extra result set comes right after its statement's own entry.
  EXPECT_EQ(text(field(field(payloads[5], "result"), "set")), "2");
  EXPECT_EQ(text(field(payloads[9], "outcome")), "\"completed\"");
  // The log and warnings are read from the run itself, so the test waits until it has halted.
  wait_halted(job);
  SharedRun run = find_held_run(engine(), job);
  {
    std::lock_guard guard(run->control_mutex);
    // The log has one line for each statement: the extra set adds none, and a statement without
    // rows shows its label.
    EXPECT_EQ(run->control.log, (std::vector<std::string>{"Statement 1: 1 row", "Statement 2: SET"}));
    EXPECT_EQ(run->control.warnings, (std::vector<std::string>{"note"}));
  }

  core_->script(K::RunOnSession, replay({.events = {started(0), finished(0, rows(0))}, .reply = session_end()}));
  const std::uint64_t again = start("SELECT 3");
  // No session payloads this time, and no second OpenSqlSession was scripted: the tab still has
  // session 40.
  EXPECT_EQ(types(follow(again).first), (std::vector<std::string>{"started", "statement", "summary"}));
  const auto kinds = core_->kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), K::OpenSqlSession), 1);
}

TEST_F(RunTaskTest, AStopWhileTheSessionOpensSkipsEveryStatementAndTheTabKeepsTheLateSession) {
  // The opening stays unanswered until answer_held is called, so the stop is certain to come while
  // the session is opening.
  core_->script(K::OpenSqlSession, test::FakeCore::Hold{});
  const std::uint64_t job = start("SELECT 1;\nSELECT 2");
  // Waits until the request has reached the core. An earlier stop would test a run that had not
  // asked for a session yet.
  runtime_.block_on(core_->wait_for_requests(1));
  ASSERT_TRUE(engine().jobs->cancel(job));
  auto [payloads, outcome] = follow(job);
  // Both statements are reported as skipped, without a "started" or a "session:ready" before them.
  // The job ends although the core has still not answered.
  EXPECT_EQ(types(payloads), (std::vector<std::string>{"session:opening", "statement", "statement", "summary"}));
  EXPECT_EQ(text(field(field(payloads[2], "result"), "skipped")), "\"stopped\"");
  EXPECT_EQ(text(field(payloads[3], "outcome")), "\"cancelled\"");
  EXPECT_EQ(outcome.state, JobOutcome::State::Cancelled);

  // The tab's next run waits for the late session and runs in it: a storm of
  // runs and stops never piles sessions up on the server.
  core_->script(K::RunOnSession, replay({.events = {started(0), finished(0, rows(0))}, .reply = session_end()}));
  // Started before the held answer is given, so this run finds the tab's opening still pending and
  // has to wait for it.
  const std::uint64_t again = start("SELECT 3");
  ASSERT_TRUE(core_->answer_held(core::CoreReply(core::OpenedSqlSession{.session = 41})));
  EXPECT_EQ(types(follow(again).first), (std::vector<std::string>{"started", "statement", "summary"}));
  const auto kinds = core_->kinds();
  // One opening and no closing in total: session 41, asked for by the stopped run, was kept and
  // used by the next.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), K::OpenSqlSession), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), K::CloseSqlSession), 0);
  EXPECT_TRUE(tab_transaction_state(engine(), lite, 1).session_open);
}

// A writable session that arrives after its run stopped is not the next
// run's when that run may only read: it is closed and a read-only one opened.
TEST_F(RunTaskTest, ALateWritableSessionIsNotReusedByAReadOnlyRun) {
  core_->script(K::OpenSqlSession, test::FakeCore::Hold{});
  // start sets no access, so the session this run asks for is a writable one.
  const std::uint64_t job = start("SELECT 1");
  runtime_.block_on(core_->wait_for_requests(1));
  ASSERT_TRUE(engine().jobs->cancel(job));
  EXPECT_EQ(follow(job).second.state, JobOutcome::State::Cancelled);

  // What the core was asked; shared, since the responders outlive the test's frame.
  struct Seen {
    std::mutex mutex;
    std::vector<int> opened_access;
    std::vector<std::uint64_t> ran_on;
    std::vector<std::uint64_t> closed;
  };
  // The lists are filled by responders and read by the test, hence the mutex inside the shared
  // struct.
  auto seen = std::make_shared<Seen>();
  // The first opening was held before this responder was set, so opened_access records only
  // openings made for the second run.
  core_->script(K::OpenSqlSession, test::FakeCore::Responder([seen](const core::CoreRequest& request) {
                  std::lock_guard guard(seen->mutex);
                  seen->opened_access.push_back(std::get<core::requests::OpenSqlSession>(request.value).access);
                  return test::FakeCore::Reply(core::CoreReply(core::OpenedSqlSession{.session = 42}));
                }));
  core_->respond(K::CloseSqlSession, [seen](const core::CoreRequest& request) {
    std::lock_guard guard(seen->mutex);
    seen->closed.push_back(std::get<core::requests::CloseSqlSession>(request.value).session);
    return test::FakeCore::Reply(core::CoreReply(core::Done{}));
  });
  core_->respond(K::RunOnSession, [seen](const core::CoreRequest& request) {
    {
      std::lock_guard guard(seen->mutex);
      seen->ran_on.push_back(std::get<core::requests::RunOnSession>(request.value).session);
    }
    // The lock is let go before the replay, which needs nothing from the shared lists.
    return replay({.events = {started(0), finished(0, rows(0))}, .reply = session_end()})(request);
  });

  RunRequest request;
  request.conn = lite;
  request.tab = 1;
  request.sql = "SELECT 2";
  request.whole_text = true;
  request.approved = true;
  // Set by hand because start has no parameter for it. 0 is the read-only access that makes the
  // late session unfit for this run.
  request.access = 0;
  request.origin.kind = RunOrigin::Kind::Unrecorded;
  // start_run has to return while the opening is still held. If it waited for the session, the
  // test would stop here, because the answer is given only afterwards.
  auto result = runtime_.block_on(start_run(engine_, std::move(request)));
  ASSERT_TRUE(std::holds_alternative<RunStarted>(result));
  // The late session arrives while the read-only run waits on the tab's opening.
  ASSERT_TRUE(core_->answer_held(core::CoreReply(core::OpenedSqlSession{.session = 41})));
  auto [payloads, outcome] = follow(std::get<RunStarted>(result).job);
  EXPECT_EQ(outcome.state, JobOutcome::State::Completed);
  std::lock_guard guard(seen->mutex);
  // Session 41 arrives writable and is closed, a new one is opened with access 0, and the
  // statement runs on that one, 42. If 41 appeared in ran_on, a read-only run could have written.
  EXPECT_EQ(seen->closed, std::vector<std::uint64_t>{41});
  EXPECT_EQ(seen->opened_access, std::vector<int>{0});
  EXPECT_EQ(seen->ran_on, std::vector<std::uint64_t>{42});
}

TEST_F(RunTaskTest, ALostSessionClosesTheTabsTransactionAndOnlyALostConnectionMarksIt) {
  // Both errors have the kind Lost, and only the message tells a closed session from a lost
  // connection. The two cases share one connection, so the one that must leave it unmarked comes
  // first.
  for (const auto& [message, marks_lost] :
       std::vector<std::pair<std::string, bool>>{{"This SQL session is closed", false}, {"Connection lost", true}}) {
    // Each case has its own tab, so the second does not begin with the record the first one
    // closed.
    const std::uint64_t tab = marks_lost ? 2 : 1;
    {
      std::lock_guard guard(engine().tab_sessions->mutex);
      // The record is written by hand as a tab with session 12 and an open transaction. As the tab
      // already has a session, the run opens none and no session payload appears.
      TabSession record = new_tab_session(lite, engine().tab_sessions->next_stamp());
      record.session = 12;
      record.session_connection = lite;
      record.transaction = TransactionState::Open;
      engine().tab_sessions->sessions[{lite, tab}] = record;
    }
    // The run fails with no event sent before, so all the payloads below come from the engine's
    // handling of the error.
    core_->script(K::RunOnSession, test::FakeCore::Reply(std::unexpected(core::VeskError(core::ErrorKind::Lost, message))));
    const std::uint64_t job = start("UPDATE t SET a = 1", tab);
    auto [payloads, outcome] = follow(job);
    EXPECT_EQ(types(payloads), (std::vector<std::string>{"warning", "statement", "summary"})) << message;
    EXPECT_EQ(text(field(payloads[0], "message")),
              "\"The tab session is closed and uncommitted work is discarded. Access changed or the connection "
              "closed.\"");
    // The tab had an open transaction; the summary must report it as closed, so the user does not
    // count on uncommitted work.
    EXPECT_EQ(text(field(field(payloads[2], "transaction"), "state")), "\"closed\"");
    EXPECT_EQ(outcome.state, JobOutcome::State::Failed);
    const bool lost = std::holds_alternative<ConnectionState::Lost>(engine().sessions->connection_state("lite").value);
    EXPECT_EQ(lost, marks_lost) << message;
  }
}

TEST_F(RunTaskTest, ADroppedReplyEndsTheRunWithTheWorkerStopped) {
  core_->script(K::OpenSqlSession, core::CoreReply(core::OpenedSqlSession{.session = 40}));
  // The core takes the request and never answers it. The run must notice the lost reply and end,
  // not wait for ever.
  core_->script(K::RunOnSession, test::FakeCore::Drop{});
  const std::uint64_t job = start("SELECT 1");
  auto [payloads, outcome] = follow(job);
  // No statement had started, so there is no statement payload; the warning and the job's error
  // carry the same message.
  EXPECT_EQ(types(payloads), (std::vector<std::string>{"session:opening", "session:ready", "warning", "summary"}));
  EXPECT_EQ(text(field(payloads[2], "message")), "\"The database worker stopped\"");
  ASSERT_EQ(outcome.state, JobOutcome::State::Failed);
  EXPECT_EQ(outcome.error->message, "The database worker stopped");
}

TEST_F(RunTaskTest, AnUnconfirmedCommitOfAnAtomicRun) {
  core::VeskError unknown(core::ErrorKind::OutcomeUnknown, "The connection dropped during COMMIT");
  // The statement itself succeeds and only the COMMIT around it is in doubt. An atomic run goes
  // through RunScriptAtomic and not through the tab's session, so no session payloads are
  // expected.
  core_->script(K::RunScriptAtomic,
                replay({.events = {started(0), finished(0, done("INSERT")),
                                   RunEvent{RunEvent::Wrapper{.label = "COMMIT", .error = unknown}}},
                        .reply = core::CoreReply(core::RunSummary{.stopped_at = std::nullopt,
                                                                  .elapsed_ms = 3,
                                                                  .cancelled = false,
                                                                  .connection_lost = true})}));
  const std::uint64_t job = start("INSERT INTO t VALUES (1)", 1, true);
  auto [payloads, outcome] = follow(job);
  EXPECT_EQ(types(payloads), (std::vector<std::string>{"started", "statement", "wrapper", "summary"}));
  // Compares the whole JSON text, key order included. ok is false, but outcomeUnknown tells the
  // reader that the changes may still have been saved.
  EXPECT_EQ(text(payloads[2]),
            "{\"type\":\"wrapper\",\"command\":\"COMMIT\",\"ok\":false,\"outcomeUnknown\":true,\"message\":\"COMMIT: "
            "outcome unknown\",\"warning\":\"The connection dropped during COMMIT, so the changes may or may not be "
            "saved. Check the data before you run this again.\"}");
  // The job counts as completed, since every statement ran to its end; the doubt about COMMIT is
  // told only by the wrapper payload.
  EXPECT_EQ(outcome.state, JobOutcome::State::Completed);
}

TEST_F(RunTaskTest, TheDropGuardSettlesATaskTornDownEarly) {
  // The task is put together by hand and never run, so whatever settles the run must happen in a
  // destructor.
  JobHandle job = engine().jobs->start(JobKind{}, JobScope{.conn = lite, .tab = 9, .saved = std::nullopt});
  SharedRun run = run_record_new(job.id(), "SELECT 1", "SELECT 1", {{.text = "SELECT 1"}}, core::SqlDialect::Sqlite);
  {
    std::lock_guard guard(engine().tab_sessions->mutex);
    TabSession record = new_tab_session(lite, engine().tab_sessions->next_stamp());
    // The mark and the guard below carry the same token, 77, which ties the guard to this busy
    // mark.
    record.busy = BusyMark{.token = 77, .job = job.id()};
    engine().tab_sessions->sessions[{lite, 9}] = record;
  }
  {
    RunTaskStart start{.run = run, .conn = lite, .tab = 9};
    // Destroyed at the end of this block without having done any work, just as when a task is torn
    // down early.
    RunTaskState task(engine_, std::move(start), std::move(job), TabBusyGuard(engine().tab_sessions, {lite, 9}, 77));
  }
  // The tab must be free again, or no later run could start in it.
  EXPECT_FALSE(tab_is_busy(engine(), lite, 9));
  std::lock_guard guard(run->control_mutex);
  EXPECT_TRUE(run->control.halted);
  // The one statement had no outcome yet, so it gets the error as its result. That makes the run
  // stop at index 0, and the summary lets waiting readers see it as ended.
  ASSERT_EQ(run->control.outcomes.size(), 1u);
  EXPECT_EQ(std::get<core::VeskError>(run->control.outcomes[0].outcome).message, "The run stopped unexpectedly");
  ASSERT_TRUE(run->control.summary);
  EXPECT_EQ(run->control.summary->stopped_at, 0u);
}

}  // namespace
}  // namespace vesk::engine
