// The run-state push task on the engine's fake clock: when it pushes, what
// it leaves out, and that a gone session gets nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/async/mpsc_channel.h"
#include "base/async/task.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/run_record.h"
#include "engine/support/engine_fixture.h"
#include "server/session/run_push.h"
#include "server/wire/push_frame.h"

namespace vesk::server {
namespace {

using namespace std::chrono_literals;

// The fixture stands in for the session: it keeps the receiving ends of both channels and moves
// time by hand, so nothing depends on real waiting.
class RunPushTaskTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The tests read the frames only after the task has ended. A task pushes at most three here,
    // so 64 places mean it never has to wait for room.
    auto [items, frames] = base::bounded_channel<PushFrame>(64);
    auto [bell, rings] = base::unbounded_channel<std::monostate>();
    items_.emplace(std::move(items));
    frames_ = std::move(frames);
    bell_.emplace(std::move(bell));
    rings_ = std::move(rings);
  }

  // A held run of two statements, both done.
  engine::SharedRun hold_run(std::uint64_t job_id) {
    engine::SharedRun run = engine::run_record_new(job_id, "CREATE TABLE a(x int); CREATE TABLE b(x int)", "",
                                                   {{"CREATE TABLE a(x int)", 1, 1}, {"CREATE TABLE b(x int)", 1, 1}},
                                                   core::SqlDialect::Sqlite);
    {
      // The outcomes are shared with the push task and are changed only under the run's mutex. No
      // summary is set, so the run does not count as ended yet.
      std::lock_guard guard(run->control_mutex);
      run->control.outcomes.push_back(engine::StatementResult{engine::DoneResult{"CREATE TABLE"}, 0});
      run->control.outcomes.push_back(engine::StatementResult{engine::DoneResult{"CREATE TABLE"}, 1});
    }
    engine::hold_run(engine(), run);
    return run;
  }

  // Sets the summary but wakes nobody. A test has to signal through `run->cancel` afterwards;
  // signalled first, the task could look and still find no summary.
  static void settle(engine::RunRecord& run) {
    std::lock_guard guard(run.control_mutex);
    run.control.summary = engine::RunEnd{std::nullopt, 12, false};
  }

  // `pushed` holds the statement indexes the session already has, which the task must leave out.
  // The 3 and 7 come back as the scope "3/7" of each frame.
  base::JoinHandle<void> start(std::uint64_t job_id, std::set<std::uint32_t> pushed) {
    // The lambda holds its own share of the counter, so the time source stays valid for as long as
    // the task keeps it.
    RunPushTiming timing{clock_, [now = now_] { return std::chrono::steady_clock::time_point(now->load() * 1ms); }};
    return base::spawn(runtime_.executor(),
                       run_push_task(engine_, PushSender(*items_, *bell_), job_id, 9,
                                     engine::JobOutcome::completed(), 3, 7, std::move(pushed), std::move(timing)));
  }

  void tick() {
    *now_ += 250;
    // The counter has moved already when this wakes the sleeper. The other way round the task
    // could read a time 250 ms too old and miss its deadline by a tick.
    clock_->advance(250ms);
  }

  // "event index/summary" of each frame pushed so far.
  std::vector<std::string> pushed() {
    // Reading empties the channel, so a second call returns only newer frames.
    std::vector<std::string> out;
    while (auto frame = frames_.try_recv()) {
      const std::string text = write_push_frame(*frame);
      const bool ended = text.find("\"run.ended\"") != std::string::npos;
      // The 8 skips the characters of "index": with its quotes and colon, and one character is
      // taken, so this works for indexes 0 to 9 only.
      out.push_back(ended ? std::string(text.find("\"summary\":null") != std::string::npos ? "ended null"
                                                                                           : "ended summary")
                          : "statement " + text.substr(text.find("\"index\":") + 8, 1));
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // check.
      EXPECT_EQ(text.rfind(R"({"scope":"3/7")", 0), 0U) << text;
    }
    return out;
  }

  std::shared_ptr<std::atomic<std::int64_t>> now_ = std::make_shared<std::atomic<std::int64_t>>(0);
  std::optional<base::BoundedSender<PushFrame>> items_;
  base::BoundedReceiver<PushFrame> frames_;
  std::optional<SessionBell> bell_;
  base::UnboundedReceiver<std::monostate> rings_;
};

TEST_F(RunPushTaskTest, AChangePushesAtOnceLeavingOutWhatWasPushed) {
  engine::SharedRun run = hold_run(41);
  auto task = start(41, {1});
  // Waits until the task sleeps, so that the change really has to wake it. No tick follows, so the
  // signal alone can end the wait.
  runtime_.block_on(clock_->wait_for_sleeps(1));
  // Both statements are done, yet nothing is pushed while the run has no summary.
  EXPECT_TRUE(pushed().empty());
  settle(*run);
  run->cancel.send(1);
  runtime_.block_on(std::move(task).join());
  EXPECT_EQ(pushed(), (std::vector<std::string>{"statement 0", "ended summary"}));
}

TEST_F(RunPushTaskTest, ASummaryThatCameBeforeTheSubscriptionIsPushedWithoutWaiting) {
  engine::SharedRun run = hold_run(45);
  // The change fired while nobody listened: the task must not wait for
  // another one. No tick ever comes, so a wait would never end.
  settle(*run);
  run->cancel.send(1);
  auto task = start(45, {0});
  runtime_.block_on(std::move(task).join());
  EXPECT_EQ(pushed(), (std::vector<std::string>{"statement 1", "ended summary"}));
}

TEST_F(RunPushTaskTest, WithoutAChangeItEndsAtTheFirstTickAtOrAfterSixtySeconds) {
  engine::SharedRun run = hold_run(42);
  auto task = start(42, {});
  // 240 ticks of 250 ms make 60 seconds. The loop gives 239, which is 59,750 ms. Waiting for the
  // matching number of sleeps before each tick makes sure that no tick passes while the task is
  // still busy.
  for (int ticks = 1; ticks < 240; ++ticks) {
    runtime_.block_on(clock_->wait_for_sleeps(ticks));
    tick();
  }
  // The 240th sleep proves that the task looked at 59,750 ms and went on waiting. The next tick
  // reaches 60,000 ms.
  runtime_.block_on(clock_->wait_for_sleeps(240));
  EXPECT_TRUE(pushed().empty());
  tick();
  runtime_.block_on(std::move(task).join());
  // Running out of time still delivers the finished statements; only the summary is missing.
  EXPECT_EQ(pushed(), (std::vector<std::string>{"statement 0", "statement 1", "ended null"}));
}

TEST_F(RunPushTaskTest, AReleasedRunEndsWithoutSummaryAndAGoneSessionGetsNothing) {
  engine::SharedRun released = hold_run(43);
  auto task = start(43, {});
  runtime_.block_on(clock_->wait_for_sleeps(1));
  (void)engine::drop_held_run(engine(), 43);
  // The tick lets the sleeping task look again and find the run gone. With the record its outcomes
  // are gone too, so no statement is pushed.
  tick();
  runtime_.block_on(std::move(task).join());
  EXPECT_EQ(pushed(), (std::vector<std::string>{"ended null"}));

  engine::SharedRun run = hold_run(44);
  auto waiting = start(44, {});
  // The clock counts sleeps across tasks: the first task slept once, so the second sleep is this
  // one's.
  runtime_.block_on(clock_->wait_for_sleeps(2));
  // Closing the receiver is how the session goes away. The task must still finish, or the join
  // below would hang.
  frames_.close();
  tick();
  runtime_.block_on(std::move(waiting).join());
  EXPECT_EQ(frames_.try_recv().has_value(), false);
}

}  // namespace
}  // namespace vesk::server
