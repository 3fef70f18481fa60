/*
 * Follows an approval from its request to its outcome, with a clock moved by hand and a direct
 * look at the activity table. approval_wait publishes the request and suspends until an answer,
 * the time-out, the end of its session, a level change or its own abort decides it. Requests past
 * the bounds, or from an ended session, come back at once and are not published. Most tests ask
 * first, so that the request is known to be pending, act on it, and then join the wait for its
 * outcome. The helpers ask and resolved read from one event receiver, so an event taken by one is
 * gone for the other.
 */
#include "engine/agents/approvals.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/async/task.h"
#include "engine/agents/agent_activity.h"
#include "engine/agents/agent_hub.h"
#include "engine/settings/settings_cache.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using Wait = base::JoinHandle<ApprovalOutcome>;

class Approvals : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    events_.emplace(engine_->agents->events.subscribe());
  }

  // Builds a request together with a real activity row in state "pending", because the owner's
  // answer is written to that row. asks_at keeps its default, which a test for level changes has
  // to fill itself.
  ApprovalRequest request(std::string session, std::string connection = "c", bool writes = true,
                          std::optional<std::string> confirm = std::nullopt) {
    ApprovalRequest r;
    r.session_id = std::move(session);
    r.client = "Claude";
    r.connection_id = std::move(connection);
    r.tool = "run_write";
    r.statements = {"DELETE FROM t"};
    r.writes = writes;
    r.asked_at = 1'000'000;
    r.confirm_word = std::move(confirm);
    // Reads the session id back from r, as the parameter has been moved from.
    ActivityHandle row = start_agent_activity(engine_, AgentSession{r.session_id, "Claude", false}, "run_write",
                                              ActivityTarget::none(), "", "DELETE FROM t", "pending");
    // The id is taken before the handle moves into rows_, which keeps it for the length of the
    // test.
    r.activity_row = row.id();
    rows_.push_back(std::move(row));
    return r;
  }

  // Starts the wait and gives it once its request is published.
  std::pair<Wait, ApprovalRequest> ask(ApprovalRequest r) {
    // Suited to requests that will be published. One that is refused at once sends no event and
    // would leave this loop waiting for good, so such tests run approval_wait directly.
    Wait wait = base::spawn(runtime_.executor(), approval_wait(engine_, std::move(r)));
    for (;;) {
      auto event = runtime_.block_on(events_->recv());
      if (!event) continue;
      if (auto* asked = std::get_if<agent_event::ApprovalRequested>(&*event)) return {std::move(wait), asked->request};
    }
  }

  // Consumes the wait. If the join fails, the test is marked as failed and Closed is returned just
  // to let it go on.
  ApprovalOutcome outcome(Wait wait) {
    auto joined = runtime_.block_on(std::move(wait).join());
    EXPECT_TRUE(joined);
    return joined ? *joined : ApprovalOutcome::Closed;
  }

  // The resolved events sent so far, in order.
  std::vector<std::pair<std::uint64_t, ApprovalOutcome>> resolved() {
    // Takes what is there without blocking and drops events of other kinds, requests included. A
    // second call therefore gives only what was resolved since the first.
    std::vector<std::pair<std::uint64_t, ApprovalOutcome>> out;
    while (auto event = events_->try_recv()) {
      if (!*event) continue;
      if (auto* done = std::get_if<agent_event::ApprovalResolved>(&**event)) out.emplace_back(done->id, done->outcome);
    }
    return out;
  }

  std::string approval_of(std::int64_t row) {
    auto rows = raw_->rows("SELECT approval FROM agent_activity WHERE id = " + std::to_string(row));
    return rows.empty() ? std::string() : rows.front();
  }

  // Changes the cached settings under their mutex. It is called before the request is made, since
  // the expiry is fixed when the request is published.
  void set_timeout(std::uint32_t seconds) {
    std::lock_guard guard(engine_->settings->mutex);
    engine_->settings->value.safety.agent_approval_timeout_secs = seconds;
  }

  std::optional<base::BroadcastReceiver<AgentEvent>> events_;
  std::vector<ActivityHandle> rows_;
};

TEST_F(Approvals, TimeOutIsHeldWithinItsBoundsAndSetsTheExpiry) {
  // Stored seconds and the seconds really waited, held between 30 and 3600: 10 becomes 30, 5000
  // becomes 3600, and 30 itself stays.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{120, 120}, {10, 30}, {5000, 3600}, {30, 30}};
  int sleeps = 0;
  for (const auto& [stored, waited] : cases) {
    set_timeout(stored);
    auto [wait, asked] = ask(request("s"));
    // Both times are in milliseconds, so a stored 10 gives an expiry 30,000 after asking.
    EXPECT_EQ(asked.expires_at - asked.asked_at, std::int64_t{waited} * 1000) << stored;
    // The clock may move only once the wait is asleep, or the sleep would start after the jump and
    // not end. The count runs on over all cases, hence the increment.
    runtime_.block_on(clock_->wait_for_sleeps(++sleeps));
    // One millisecond short of the time-out the request must still be waiting; the last
    // millisecond ends it.
    clock_->advance(std::chrono::seconds(waited) - std::chrono::milliseconds(1));
    EXPECT_FALSE(wait.is_finished()) << stored;
    clock_->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(outcome(std::move(wait)), ApprovalOutcome::TimedOut) << stored;
    EXPECT_EQ(resolved(), (std::vector<std::pair<std::uint64_t, ApprovalOutcome>>{{asked.id, ApprovalOutcome::TimedOut}}));
    // The time-out took it out, so a late answer finds nothing.
    auto late = answer_agent_request(engine_, asked.id, ApprovalAnswer::Allow, std::nullopt);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "That request was already decided.");
  }
  EXPECT_TRUE(pending_approval_requests(*engine_).empty());
}

TEST_F(Approvals, ConfirmWordIsComparedByteForByteAndASecondAnswerIsRefused) {
  auto [wait, asked] = ask(request("s", "c", true, "a, b"));
  EXPECT_EQ(asked.id, 1u);
  // No text, another case, a missing space and a leading space are all refused: nothing is folded
  // or trimmed. Allowing for the session needs the word just as a single allow does.
  for (const std::optional<std::string>& typed : {std::optional<std::string>(), std::optional<std::string>("A, B"),
                                                  std::optional<std::string>("a,b"), std::optional<std::string>(" a, b")}) {
    auto refused = answer_agent_request(engine_, asked.id, ApprovalAnswer::AllowSession, typed);
    ASSERT_FALSE(refused) << typed.value_or("(none)");
    EXPECT_EQ(refused.error().message, "Type the table name to allow this.");
  }
  // A refused answer decides nothing; the request stays pending and can still be allowed with the
  // right text.
  EXPECT_EQ(pending_approval_requests(*engine_).size(), 1u);
  EXPECT_TRUE(answer_agent_request(engine_, asked.id, ApprovalAnswer::Allow, std::string("a, b")));
  // The first answer stands: the late Deny is refused, and the outcome and the row stay approved.
  auto again = answer_agent_request(engine_, asked.id, ApprovalAnswer::Deny, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "That request was already decided.");
  EXPECT_EQ(outcome(std::move(wait)), ApprovalOutcome::Allowed);
  EXPECT_EQ(approval_of(asked.activity_row), "approved");

  // Deny needs no confirm text.
  auto [denied, second] = ask(request("s", "c", true, "a"));
  EXPECT_EQ(second.id, 2u);
  EXPECT_TRUE(answer_agent_request(engine_, second.id, ApprovalAnswer::Deny, std::nullopt));
  EXPECT_EQ(outcome(std::move(denied)), ApprovalOutcome::Denied);
  EXPECT_EQ(approval_of(second.activity_row), "denied");
}

TEST_F(Approvals, DismissingMarksTheRowAndKeepsTheRequestWaiting) {
  auto [wait, asked] = ask(request("s"));
  EXPECT_TRUE(answer_agent_request(engine_, asked.id, ApprovalAnswer::Dismiss, std::nullopt));
  EXPECT_EQ(raw_->rows("SELECT dismissed_at IS NOT NULL FROM agent_activity WHERE id = " +
                       std::to_string(asked.activity_row)),
            std::vector<std::string>{"1"});
  EXPECT_EQ(pending_approval_requests(*engine_).size(), 1u);
  // Dismissing an id that is not pending succeeds too, unlike the other answers, which are refused
  // then.
  EXPECT_TRUE(answer_agent_request(engine_, 99, ApprovalAnswer::Dismiss, std::nullopt));
  runtime_.block_on(clock_->wait_for_sleeps(1));
  // Dismissing does not stop the time-out: after the 120 seconds that apply here the request still
  // ends as TimedOut.
  clock_->advance(std::chrono::seconds(120));
  EXPECT_EQ(outcome(std::move(wait)), ApprovalOutcome::TimedOut);
}

TEST_F(Approvals, AllowForTheSessionStaysWithinItsSessionConnectionAndGrant) {
  auto [wait, asked] = ask(request("s", "c", true));
  EXPECT_TRUE(answer_agent_request(engine_, asked.id, ApprovalAnswer::AllowSession, std::nullopt));
  EXPECT_EQ(outcome(std::move(wait)), ApprovalOutcome::Allowed);
  EXPECT_EQ(approval_of(asked.activity_row), "approved_session");

  // A grant is kept per session and connection and by kind. Allowing a write gives Write alone,
  // and neither another connection nor another session sees it.
  EXPECT_EQ(session_approval_kinds(*engine_, "s", "c"), std::vector<ApprovalKind>{ApprovalKind::Write});
  EXPECT_TRUE(session_approval_kinds(*engine_, "s", "other").empty());
  EXPECT_TRUE(session_approval_kinds(*engine_, "t", "c").empty());

  // A read of the same session on a connection that asks before everything
  // still waits; a write does not.
  core::ScriptAssessment read;
  read.statements = {"SELECT 1"};
  core::ScriptAssessment write = read;
  write.changes_data = true;
  const auto kinds = session_approval_kinds(*engine_, "s", "c");
  // At the level that asks before everything, the Write grant lets the write through but does not
  // cover the read, which still needs approval.
  EXPECT_TRUE(std::holds_alternative<agent_decision::NeedsApproval>(
      agent_write_refusal(AgentAccess::ApproveEverything, read, false, kinds)));
  EXPECT_TRUE(std::holds_alternative<agent_decision::Allow>(
      agent_write_refusal(AgentAccess::ApproveEverything, write, false, kinds)));

  // Ending the session takes its grants along with its requests.
  close_session_requests(engine_, "s");
  EXPECT_TRUE(session_approval_kinds(*engine_, "s", "c").empty());
}

TEST_F(Approvals, EndingASessionClosesItsRequestsAndLaterOnesAtOnce) {
  auto [first, one] = ask(request("s"));
  auto [second, two] = ask(request("s"));
  auto [other, three] = ask(request("t"));
  close_session_requests(engine_, "s");
  EXPECT_EQ(outcome(std::move(first)), ApprovalOutcome::Closed);
  EXPECT_EQ(outcome(std::move(second)), ApprovalOutcome::Closed);
  auto closed = resolved();
  // Sorted because the order in which one session's requests are closed is not part of the
  // contract.
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<std::pair<std::uint64_t, ApprovalOutcome>>{{one.id, ApprovalOutcome::Closed},
                                                                          {two.id, ApprovalOutcome::Closed}}));
  ASSERT_EQ(pending_approval_requests(*engine_).size(), 1u);
  EXPECT_EQ(pending_approval_requests(*engine_).front().id, three.id);

  // Closed at once, never published, and it takes no id.
  ApprovalRequest late = request("s");
  (void)resolved();
  EXPECT_EQ(runtime_.block_on(approval_wait(engine_, std::move(late))), ApprovalOutcome::Closed);
  while (auto event = events_->try_recv()) {
    // An event that could not be read would hide what was sent, so it fails the test instead of
    // being skipped.
    ASSERT_TRUE(*event);
    EXPECT_FALSE(std::holds_alternative<agent_event::ApprovalRequested>(**event));
    EXPECT_FALSE(std::holds_alternative<agent_event::ApprovalResolved>(**event));
  }

  close_all_approvals(engine_);
  EXPECT_EQ(outcome(std::move(other)), ApprovalOutcome::Closed);
  EXPECT_TRUE(pending_approval_requests(*engine_).empty());
  // Closing all approvals is no lasting state: a new session can ask again. Its id is 4, as the
  // three published requests took 1 to 3 and the refused one took none.
  auto [later, four] = ask(request("u"));
  EXPECT_EQ(four.id, 4u);
  close_all_approvals(engine_);
  EXPECT_EQ(outcome(std::move(later)), ApprovalOutcome::Closed);
}

TEST_F(Approvals, CloseAllAnswersEveryPendingRequestAndPendingListsThemInIdOrder) {
  std::vector<Wait> waits;
  // Asked one after another, each published before the next starts, which makes the ids 1, 2 and 3
  // certain.
  for (const char* session : {"a", "b", "c"}) waits.push_back(ask(request(session)).first);
  const auto listed = pending_approval_requests(*engine_);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, 1u);
  EXPECT_EQ(listed[2].id, 3u);
  EXPECT_EQ(listed[1].session_id, "b");
  close_all_approvals(engine_);
  for (auto& wait : waits) EXPECT_EQ(outcome(std::move(wait)), ApprovalOutcome::Closed);
  EXPECT_EQ(resolved().size(), 3u);
}

// One session's waiting requests are bounded by count and by bytes: past
// either the call is refused at once and nothing is published; others'
// sessions are untouched.
TEST_F(Approvals, ASessionsWaitingRequestsAreBounded) {
  std::vector<Wait> waits;
  for (std::size_t i = 0; i < max_pending_requests_per_session; ++i) waits.push_back(ask(request("s")).first);
  // Returns without the clock being moved, so the refusal does not wait for the time-out. The
  // pending count stays at the bound.
  EXPECT_EQ(runtime_.block_on(approval_wait(engine_, request("s"))), ApprovalOutcome::Overloaded);
  EXPECT_EQ(pending_approval_requests(*engine_).size(), max_pending_requests_per_session);
  auto [other, asked] = ask(request("t"));
  EXPECT_EQ(asked.session_id, "t");
  close_all_approvals(engine_);
  for (auto& wait : waits) EXPECT_EQ(outcome(std::move(wait)), ApprovalOutcome::Closed);
  EXPECT_EQ(outcome(std::move(other)), ApprovalOutcome::Closed);

  ApprovalRequest big = request("s");
  // One byte more than half the session's bound: one such request fits, two do not. The first fits
  // even though the session was full before, because closed requests give their room back.
  big.statements = {std::string(max_pending_bytes_per_session / 2 + 1, 'x')};
  auto [first, one] = ask(big);
  EXPECT_EQ(runtime_.block_on(approval_wait(engine_, big)), ApprovalOutcome::Overloaded);
  close_all_approvals(engine_);
  EXPECT_EQ(outcome(std::move(first)), ApprovalOutcome::Closed);
}

// The owner lists every waiting request in one reply, so the bytes are
// counted as that reply writes them (a control byte takes six) and bound
// across every session too.
TEST_F(Approvals, WaitingRequestsAreBoundedAsTheOwnersListingWritesThem) {
  const std::size_t quarter = max_pending_bytes_per_session / 4;
  ApprovalRequest plain = request("s");
  plain.statements = {std::string(quarter, 'x')};
  ApprovalRequest escaped = request("s");
  escaped.statements = {std::string(quarter, '\x01')};
  EXPECT_LT(pending_request_bytes(plain), quarter + 2048);
  EXPECT_GT(pending_request_bytes(escaped), 6 * quarter);
  EXPECT_EQ(runtime_.block_on(approval_wait(engine_, escaped)), ApprovalOutcome::Overloaded);

  std::vector<Wait> waits;
  std::size_t listed = 0;
  for (const char* session : {"a", "b", "c", "d", "e", "f"}) {
    ApprovalRequest large = request(session);
    // Three quarters of a session's bound, each from another session, so no session reaches its
    // own bound and only the sum over all of them can refuse.
    large.statements = {std::string(quarter * 3, 'x')};
    // Adds up with the same function that measures a request, so the test expects the refusal at
    // the first request that goes past the total.
    if (listed + pending_request_bytes(large) > max_pending_bytes) {
      EXPECT_EQ(runtime_.block_on(approval_wait(engine_, large)), ApprovalOutcome::Overloaded) << session;
      break;
    }
    listed += pending_request_bytes(large);
    waits.push_back(ask(large).first);
  }
  EXPECT_EQ(pending_approval_requests(*engine_).size(), waits.size());
  // Six waits would mean that the loop ran out without a refusal; fewer show that the total bound
  // was really met.
  EXPECT_LT(waits.size(), 6u);
  close_all_approvals(engine_);
  for (auto& wait : waits) EXPECT_EQ(outcome(std::move(wait)), ApprovalOutcome::Closed);
}

// A level change refuses the connection's requests that the new level would
// not ask for; an answer after it decides nothing.
TEST_F(Approvals, ALevelChangeRefusesWhatTheNewLevelWouldNotAsk) {
  ApprovalRequest asks_everywhere = request("s");
  // One flag per access level, telling whether this request would still be asked for there. With
  // all of them set it outlives any level change.
  asks_everywhere.asks_at.fill(true);
  ApprovalRequest asks_nowhere = request("s");
  ApprovalRequest elsewhere = request("s", "d");
  auto [kept, one] = ask(asks_everywhere);
  auto [refused, two] = ask(asks_nowhere);
  auto [other, three] = ask(elsewhere);
  // Of the three pending requests just the second is refused: the first would still be asked for
  // at the new level, and the third belongs to connection "d".
  refuse_requests_not_asked_at(engine_, "c", AgentAccess::ReadOnly);
  EXPECT_EQ(outcome(std::move(refused)), ApprovalOutcome::LevelChanged);
  EXPECT_FALSE(answer_agent_request(engine_, two.id, ApprovalAnswer::Allow, std::nullopt));
  ASSERT_EQ(pending_approval_requests(*engine_).size(), 2u);
  close_all_approvals(engine_);
  EXPECT_EQ(outcome(std::move(kept)), ApprovalOutcome::Closed);
  EXPECT_EQ(outcome(std::move(other)), ApprovalOutcome::Closed);
}

TEST_F(Approvals, ACallDroppedWhileWaitingClosesItsRequest) {
  auto [wait, asked] = ask(request("s"));
  // Taken while the request is pending, to show below that the hub lets go of it.
  auto slot = approval_estimate_slot(*engine_, asked.id);
  ASSERT_NE(slot, nullptr);
  // An abort stands for a call that goes away while it waits. The join makes sure that the dropped
  // wait has finished its clean-up before anything is checked.
  wait.abort();
  (void)runtime_.block_on(std::move(wait).join());
  EXPECT_TRUE(pending_approval_requests(*engine_).empty());
  EXPECT_EQ(resolved(), (std::vector<std::pair<std::uint64_t, ApprovalOutcome>>{{asked.id, ApprovalOutcome::Closed}}));
  EXPECT_EQ(approval_estimate_slot(*engine_, asked.id), nullptr);
  // The test holds the last reference, so the closed request left no copy of its estimate slot
  // behind.
  EXPECT_EQ(slot.use_count(), 1);
}

}  // namespace
}  // namespace vesk::engine
