#include "engine/runs/explain.h"

#include <gtest/gtest.h>

#include "base/async/task.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/open_handles.h"
#include "engine/store/job_registry.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;

// Explains on an SQLite handle (no dialect probe) against a scripted core.
class ExplainTest : public test::EngineFixture {
 protected:
  static constexpr std::uint64_t lite = 3;

  void SetUp() override {
    EngineFixture::SetUp();
    SavedConnection sqlite;
    sqlite.id = "lite";
    sqlite.name = "Notes";
    sqlite.engine = core::EngineKind::Sqlite;
    sqlite.file = "/tmp/notes.db";
    save_connection(sqlite);
    mark_open("lite", lite);
    insert_open_handle(engine(), lite, sqlite, std::nullopt);
    core_->respond(K::CloseSqlSession, [this](const core::CoreRequest& request) -> test::FakeCore::Reply {
      std::lock_guard guard(mutex_);
      closed_.push_back(std::get<core::requests::CloseSqlSession>(request.value).session);
      return core::CoreReply(core::Done{});
    });
    events_.emplace(engine().jobs->subscribe());
  }

  // Answers explains with a plan and keeps the request.
  void answer_with_plan() {
    core_->respond(K::Explain, [this](const core::CoreRequest& request) -> test::FakeCore::Reply {
      std::lock_guard guard(mutex_);
      seen_.push_back(std::get<core::requests::Explain>(request.value));
      return core::CoreReply(core::ExplainPlan{.statement = "EXPLAIN x", .native = "plan"});
    });
  }

  void put_session(bool read_only) {
    std::lock_guard guard(engine().tab_sessions->mutex);
    TabSession session = new_tab_session(lite, engine().tab_sessions->next_stamp());
    session.session = 12;
    session.session_connection = lite;
    session.read_only = read_only;
    engine().tab_sessions->sessions[{lite, 1}] = session;
  }

  static ExplainRequest request(std::string sql, std::uint8_t access = 2) {
    return ExplainRequest{.conn = lite, .tab = 1, .sql = std::move(sql), .access = access};
  }

  JobOutcome job_end() {
    for (;;) {
      auto event = runtime_.block_on(events_->recv());
      if (!event) return JobOutcome::failed(core::VeskError::other("no events"));
      if (const auto* ended = std::get_if<JobEnded>(&event->body)) return ended->outcome;
    }
  }

  std::mutex mutex_;
  std::vector<std::uint64_t> closed_;
  std::vector<core::requests::Explain> seen_;
  std::optional<base::BroadcastReceiver<JobEvent>> events_;
};

TEST_F(ExplainTest, AReadOnlyExplainClosesAWritableSessionAndNeverWrites) {
  answer_with_plan();
  put_session(false);
  ExplainOutcome outcome = runtime_.block_on(start_explain(engine_, request("SELECT 1", 0)));
  ASSERT_TRUE(std::holds_alternative<PlanResult>(outcome));
  EXPECT_EQ(std::get<PlanResult>(outcome).plan.native, "plan");
  EXPECT_FALSE(std::get<PlanResult>(outcome).session);
  std::lock_guard guard(mutex_);
  EXPECT_EQ(closed_, std::vector<std::uint64_t>{12});
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].write_permission, false);
  EXPECT_FALSE(seen_[0].session);
  EXPECT_EQ(seen_[0].sql, "SELECT 1");
  EXPECT_EQ(job_end(), JobOutcome::completed());
}

TEST_F(ExplainTest, AWritableExplainRunsInTheTabsSessionAndReportsItsState) {
  answer_with_plan();
  put_session(false);
  ExplainOutcome outcome = runtime_.block_on(start_explain(engine_, request("SELECT 1; SELECT 2")));
  ASSERT_TRUE(std::holds_alternative<PlanResult>(outcome));
  const auto& session = std::get<PlanResult>(outcome).session;
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->session_open);
  std::lock_guard guard(mutex_);
  EXPECT_TRUE(closed_.empty());
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].session, std::uint64_t{12});
  EXPECT_EQ(seen_[0].write_permission, true);
  // Without a caret the whole text goes; the core refuses several statements itself.
  EXPECT_EQ(seen_[0].sql, "SELECT 1; SELECT 2");
}

TEST_F(ExplainTest, AnalyzeWithoutApprovalTouchesNothing) {
  answer_with_plan();
  ExplainRequest asked = request("DELETE FROM t");
  asked.analyze = true;
  ExplainMethodOutcome outcome = runtime_.block_on(explain_method(engine_, asked));
  ASSERT_TRUE(std::holds_alternative<ExplainNeedsApproval>(outcome));
  const auto& approval = std::get<ExplainNeedsApproval>(outcome);
  EXPECT_EQ(approval.statement, "DELETE FROM t");
  EXPECT_EQ(approval.refusal.message, "Analyze runs the statement");
  EXPECT_EQ(approval.refusal.detail, std::string(analyze_approval_detail));
  EXPECT_TRUE(jobs_snapshot(*engine().jobs).empty());
  {
    std::lock_guard guard(engine().tab_sessions->mutex);
    EXPECT_TRUE(engine().tab_sessions->sessions.empty());
  }
  std::lock_guard guard(mutex_);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(ExplainTest, RefusalsBeforeTheCoreIsAsked) {
  answer_with_plan();
  add_query_tab(1, "elsewhere");
  EXPECT_EQ(std::get<ExplainRefusal>(runtime_.block_on(start_explain(engine_, request("SELECT 1")))).message,
            "This query moved to another database. Explain it again on its current database.");
  {
    std::lock_guard guard(engine().shell->workspace_mutex);
    engine().shell->workspace.tabs.front().connection_id = "lite";
  }
  EXPECT_EQ(std::get<ExplainRefusal>(runtime_.block_on(start_explain(engine_, request("  -- nothing")))).message,
            "Nothing to explain.");
  {
    std::lock_guard guard(engine().tab_sessions->mutex);
    TabSession busy = new_tab_session(lite, engine().tab_sessions->next_stamp());
    busy.busy = BusyMark{.token = 1, .job = std::nullopt};
    engine().tab_sessions->sessions[{lite, 1}] = busy;
  }
  EXPECT_EQ(std::get<ExplainRefusal>(runtime_.block_on(start_explain(engine_, request("SELECT 1")))).message,
            "This tab is already running a query.");
  std::lock_guard guard(mutex_);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(ExplainTest, StoppingTheJobCancelsTheRequestAndEndsItCancelled) {
  core_->script(K::Explain, test::FakeCore::Hold{});
  base::JoinHandle<ExplainOutcome> explaining =
      base::spawn(runtime_.executor(), start_explain(engine_, request("SELECT 1")));
  runtime_.block_on(core_->wait_for_requests(1));
  const std::vector<JobListing> jobs = jobs_snapshot(*engine().jobs);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].kind.text(), "explain");
  EXPECT_TRUE(tab_is_busy(engine(), lite, 1));
  ASSERT_TRUE(engine().jobs->cancel(jobs[0].job_id));
  runtime_.block_on(core_->wait_for_requests(2));
  EXPECT_EQ(core_->cancelled().size(), 1u);
  ASSERT_TRUE(core_->answer_held(std::unexpected(core::VeskError(core::ErrorKind::Cancelled, "Stopped"))));
  auto outcome = runtime_.block_on(std::move(explaining).join());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<ExplainRefusal>(*outcome).message, "Stopped");
  EXPECT_EQ(job_end(), JobOutcome::cancelled());
  EXPECT_FALSE(tab_is_busy(engine(), lite, 1));
}

TEST_F(ExplainTest, AWorkerThatStopsFailsTheJob) {
  core_->script(K::Explain, test::FakeCore::Drop{});
  ExplainOutcome outcome = runtime_.block_on(start_explain(engine_, request("SELECT 1")));
  EXPECT_EQ(std::get<ExplainRefusal>(outcome).message, "The plan worker stopped");
  EXPECT_EQ(job_end().state, JobOutcome::State::Failed);
}

}  // namespace
}  // namespace vesk::engine
