/*
 * Exercises the life of a job from start, through payloads, to exactly one ending by post, dropped
 * handle or deadline. The tests compare two records: the broadcast events, turned into short
 * strings, and the worker request ids handed to the canceller. Time comes from a fake clock that
 * the tests advance by hand, so a deadline test must first wait until the deadline task is
 * sleeping.
 */
#include "engine/store/job_registry.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/async/watch.h"
#include "base/runtime/runtime.h"
#include "engine/store/clock.h"
#include "engine/support/fake_clock.h"

namespace vesk::engine {
namespace {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

using test::FakeClock;

// Keeps the ids in call order, repeats included, so tests can tell a second round of cancelling
// from the first. The mutex is needed because a deadline running on the runtime may cancel
// requests while the test thread reads; ids() returns a copy for the same reason.
class RecordingCanceller final : public WorkerRequestCanceller {
 public:
  void cancel_request(std::uint64_t id) override {
    std::lock_guard guard(mutex_);
    ids_.push_back(id);
  }
  std::vector<std::uint64_t> ids() const {
    std::lock_guard guard(mutex_);
    return ids_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint64_t> ids_;
};

// "started 0", "payload 2 {…}", "ended 4 completed" …
std::string describe(const JobEvent& event) {
  const auto number = " " + std::to_string(event.job_id) + "#" + std::to_string(event.seq);
  if (std::holds_alternative<JobStarted>(event.body)) {
    return "started" + number + " " + std::string(std::get<JobStarted>(event.body).kind.text());
  }
  if (const auto* payload = std::get_if<JobPayload>(&event.body)) {
    return "payload" + number + " " + std::string(payload->payload.number_text());
  }
  // An event that is neither a start nor a payload has to be an ending, as std::get throws for any
  // other alternative.
  const auto& outcome = std::get<JobEnded>(event.body).outcome;
  // Indexed by the numeric value of the state, so the order here must match the order of the
  // enumerators.
  static const char* const states[] = {"completed", "cancelled", "failed", "timedOut"};
  return "ended" + number + " " + states[static_cast<int>(outcome.state)] +
         (outcome.error ? ": " + outcome.error->message : "");
}

class JobRegistryTest : public ::testing::Test {
 protected:
  // Every event broadcast so far.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    // The outer optional is empty once nothing is waiting, which ends the loop. An inner value
    // that is missing is reported as lagged, so lost events make a comparison fail instead of
    // passing unnoticed.
    while (auto event = events_.try_recv()) {
      out.push_back(event->has_value() ? describe(**event) : "lagged");
    }
    return out;
  }

  // Replaces the request ids directly in the registry entry, under its lock. The job must still be
  // running, because at() throws once its entry is gone.
  void track(const JobHandle& job, std::vector<std::uint64_t> ids) {
    auto held = registry_->lock();
    held.jobs().at(job.id()).request_ids = std::move(ids);
  }

  // Declaration order matters: the registry is built from the runtime, canceller and clock above
  // it, and is destroyed before them. The receiver subscribes during construction, so it sees the
  // start of the first job.
  base::Runtime runtime_{2};
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<RecordingCanceller> canceller_ = std::make_shared<RecordingCanceller>();
  std::shared_ptr<JobRegistry> registry_ = JobRegistry::create(runtime_.executor(), canceller_, clock_);
  base::BroadcastReceiver<JobEvent> events_ = registry_->subscribe();
};

TEST_F(JobRegistryTest, EventsOfAJobCarryGrowingSequenceNumbers) {
  auto job = registry_->start(JobKind{JobKind::Tag::Run, {}}, JobScope{3, 7, std::nullopt});
  EXPECT_EQ(job.id(), 1u);
  auto listed = jobs_snapshot(*registry_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].seq, 0u);
  EXPECT_EQ(listed[0].scope, (JobScope{3, 7, std::nullopt}));
  // The start event used number 0, so payloads 10, 11 and 12 get 1, 2 and 3. The snapshot reports
  // the latest number and payload.
  for (int i = 10; i < 13; ++i) EXPECT_TRUE(job_push_payload(*registry_, job.id(), base::json::Value(i)));
  listed = jobs_snapshot(*registry_);
  EXPECT_EQ(listed[0].seq, 3u);
  EXPECT_EQ(listed[0].last_payload, base::json::Value(12));

  registry_->post(job.id(), JobOutcome::completed());
  // After the end event, number 4, a push returns false and a second post is ignored. Neither adds
  // an event to the list below.
  EXPECT_FALSE(job_push_payload(*registry_, job.id(), base::json::Value(99)));
  registry_->post(job.id(), JobOutcome::failed(core::VeskError::other("late")));
  EXPECT_TRUE(jobs_snapshot(*registry_).empty());
  EXPECT_EQ(drain(), (std::vector<std::string>{"started 1#0 run", "payload 1#1 10", "payload 1#2 11",
                                               "payload 1#3 12", "ended 1#4 completed"}));
}

TEST_F(JobRegistryTest, IdsAreNeverReusedAndSnapshotsListByAscendingId) {
  { auto first = registry_->start(JobKind::tool("countAll"), {}); }
  // The first handle is already destroyed here, which ended job 1. Its id is not handed out again,
  // so the next jobs are 2 and 3.
  auto second = registry_->start(JobKind{JobKind::Tag::Export, {}}, {});
  auto third = registry_->start(JobKind::tool("fetchMore"), JobScope{std::nullopt, std::nullopt, "c1"});
  EXPECT_EQ(second.id(), 2u);
  EXPECT_EQ(third.id(), 3u);
  const auto listed = jobs_snapshot(*registry_);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].job_id, 2u);
  EXPECT_EQ(listed[1].job_id, 3u);
  EXPECT_EQ(listed[1].kind.text(), "fetchMore");
}

TEST_F(JobRegistryTest, CancelWakesTheOwnerAndCancelsWorkerRequestsButKeepsTheJob) {
  EXPECT_FALSE(registry_->cancel(42));
  // Held in an optional so that reset() can destroy the handle in the middle of the test.
  std::optional<JobHandle> job = registry_->start(JobKind{JobKind::Tag::Search, {}}, {});
  track(*job, {7, 9});
  EXPECT_FALSE(job_cancel_requested(*job));
  EXPECT_TRUE(registry_->cancel(job->id()));
  EXPECT_EQ(canceller_->ids(), (std::vector<std::uint64_t>{7, 9}));
  EXPECT_TRUE(job_cancel_requested(*job));
  // The cancel came before this wait, so the wait must notice a change that has already happened;
  // otherwise the test would hang here.
  runtime_.block_on(wait_job_change(*job));
  const auto listed = jobs_snapshot(*registry_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].cancel_requested);

  // The owner goes without posting: the job ends as cancelled, and its
  // requests are cancelled once more.
  job.reset();
  EXPECT_EQ(canceller_->ids(), (std::vector<std::uint64_t>{7, 9, 7, 9}));
  // The cancel request itself broadcasts nothing, so the ending directly follows the start with
  // number 1.
  EXPECT_EQ(drain(), (std::vector<std::string>{"started 1#0 search", "ended 1#1 cancelled"}));
}

TEST_F(JobRegistryTest, DroppedHandleWithoutAResultEndsTheJobAsFailed) {
  {
    auto job = registry_->start(JobKind{JobKind::Tag::Backup, {}}, {});
    track(job, {5});
  }
  EXPECT_EQ(canceller_->ids(), (std::vector<std::uint64_t>{5}));
  // No cancel was requested before the handle went away, so the job ends as failed with a message,
  // not as cancelled.
  EXPECT_EQ(drain(), (std::vector<std::string>{"started 1#0 backup",
                                               "ended 1#1 failed: The job stopped before it reported a result"}));

  // A posted outcome leaves the worker requests alone, and waiting on an
  // ended job completes at once.
  auto job = registry_->start(JobKind{JobKind::Tag::Import, {}}, {});
  track(job, {6});
  registry_->post(job.id(), JobOutcome::completed());
  runtime_.block_on(wait_job_change(job));
  // Still only the 5 from the first job; request 6 was not cancelled.
  EXPECT_EQ(canceller_->ids(), (std::vector<std::uint64_t>{5}));
}

TEST_F(JobRegistryTest, DeadlineEndsARunningJobAsTimedOut) {
  auto job = registry_->start(JobKind{JobKind::Tag::Explain, {}}, {});
  track(job, {11});
  registry_->arm_deadline(job.id(), 10s);
  // Time may move only once the deadline task sleeps. A sleep begun after the advance would count
  // from the later time and not fire.
  runtime_.block_on(clock_->wait_for_sleeps(1));
  // A later limit replaces the first one.
  registry_->arm_deadline(job.id(), 3s);
  runtime_.block_on(clock_->wait_for_sleeps(2));
  // Three seconds reach the second limit but not the first one of ten, so a timeout now shows that
  // the new limit took effect.
  clock_->advance(3s);
  runtime_.block_on(wait_job_change(job));
  // Waits for each event instead of draining, so the check does not depend on the broadcast having
  // arrived by the time the job change wakes this thread.
  auto ended = runtime_.block_on(events_.recv());
  ASSERT_TRUE(ended);
  EXPECT_EQ(describe(*ended), "started 1#0 explain");
  ended = runtime_.block_on(events_.recv());
  ASSERT_TRUE(ended);
  EXPECT_EQ(describe(*ended), "ended 1#1 timedOut");
  EXPECT_TRUE(job_cancel_requested(job));
  EXPECT_EQ(canceller_->ids(), (std::vector<std::uint64_t>{11}));
  EXPECT_TRUE(jobs_snapshot(*registry_).empty());

  // The replaced limit passing later does nothing, nor does the owner's post.
  clock_->advance(10s);
  registry_->post(job.id(), JobOutcome::completed());
  // The clock now stands at 13 seconds, past the replaced limit, and the late post finds no
  // running job. No second ending may appear.
  EXPECT_TRUE(drain().empty());
}

TEST_F(JobRegistryTest, DeadlineLeavesACancelledJobToItsOwner) {
  auto job = registry_->start(JobKind{JobKind::Tag::Restore, {}}, {});
  registry_->arm_deadline(job.id(), 1s);
  runtime_.block_on(clock_->wait_for_sleeps(1));
  ASSERT_TRUE(registry_->cancel(job.id()));
  // Joined below to know that the task has looked at the job.
  base::JoinHandle<void> deadline;
  {
    auto held = registry_->lock();
    // Takes the task handle out of the registry entry, which needs the lock. The lock is released
    // at the end of this block, before the join, so that the task can look at the job.
    deadline = std::move(*held.jobs().at(job.id()).deadline_task);
  }
  clock_->advance(1s);
  EXPECT_TRUE(runtime_.block_on(std::move(deadline).join()));
  // The limit has passed, but the cancelled job is still listed. It ends only with the owner's
  // post below, as cancelled and not as timedOut.
  EXPECT_EQ(jobs_snapshot(*registry_).size(), 1u);
  registry_->post(job.id(), JobOutcome::cancelled());
  EXPECT_EQ(drain(), (std::vector<std::string>{"started 1#0 restore", "ended 1#1 cancelled"}));
}

}  // namespace
}  // namespace vesk::engine
