/*
 * Checks how the row count shown with an approval is read, bounded and shared. The count's text
 * becomes a number, the number becomes an estimate under the plan's limit, and a slot lets callers
 * of one request share the work, one at a time. Work says whether its outcome is to be stored: a
 * stored one serves later callers, otherwise the next caller works itself. The slot tests hold the
 * work at a gate, so that callers overlap in a known way. The last test checks that a count which
 * throws still ends the sessions opened for it.
 */
#include "engine/agents/approval_estimate.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "base/async/oneshot.h"
#include "base/async/task.h"
#include "engine/runs/tab_session.h"
#include "engine/runs/tab_session_table.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

// White space around the number is dropped, the no-break and the ideographic space included, and
// one leading plus is accepted; the rest must be digits. The largest 64-bit value still reads,
// while one more gives no count instead of wrapping to 0. A null text gives no count either.
TEST(ParseCountText, ReadsOnlyWholeNumbers) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::uint64_t> count;
  };
  const Case cases[] = {
      {"42", 42},
      {"  42 \n", 42},
      {"\u00a042\u3000", 42},
      {"+42", 42},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"4.0", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_count_text(c.text), c.count) << (c.text ? *c.text : "NULL");
}

TEST(CountedEstimate, ALimitBoundsTheRowsAndMarksReachingIt) {
  const EstimatePlan limited{"SELECT count(*) FROM t", "t", "DELETE", 10};
  struct Case {
    std::uint64_t count;
    std::uint64_t rows;
    bool capped;
  };
  // A count that equals the limit is already marked as capped: with limit 10, 9 stays 9, 10 is 10
  // and capped, and 25 becomes 10 and capped.
  for (const Case& c : {Case{9, 9, false}, Case{10, 10, true}, Case{25, 10, true}}) {
    const ApprovalEstimate estimate = counted_estimate(limited, c.count);
    EXPECT_EQ(estimate, (ApprovalEstimate{false, c.rows, "t", "DELETE", c.capped, ""})) << c.count;
  }
  const EstimatePlan open{"SELECT count(*) FROM t", "t", "UPDATE", std::nullopt};
  EXPECT_EQ(counted_estimate(open, 1'000'000), (ApprovalEstimate{false, 1'000'000, "t", "UPDATE", false, ""}));
}

class EstimateSlot : public test::EngineFixture {
 protected:
  using Gate = base::OneshotReceiver<bool>;

  // Work that counts its calls and finishes when the gate opens.
  std::function<base::Async<WorkedEstimate>()> gated_work(std::shared_ptr<Gate> gate, bool keep) {
    // The gate is shared because several callers' work can wait on the same receiver. A coroutine
    // lambda's captures live in the closure and not in the coroutine, so whoever runs this work
    // has to keep the function alive until it ends.
    return [this, gate, keep]() -> base::Async<WorkedEstimate> {
      // Numbered before the gate, so calls_ counts work that has begun, and the number in the
      // words tells whose work produced an estimate.
      const int call = ++calls_;
      (void)co_await gate->recv();
      co_return WorkedEstimate{unavailable_estimate("call " + std::to_string(call)), keep};
    };
  }

  std::atomic<int> calls_ = 0;
};

TEST_F(EstimateSlot, ConcurrentCallersCountOnceAndShareAStoredOutcome) {
  auto slot = std::make_shared<ApprovalEstimateSlot>();
  auto [open, gate] = base::oneshot_channel<bool>();
  auto shared_gate = std::make_shared<Gate>(std::move(gate));
  // Both callers are spawned before the gate opens. Whichever gets the slot works as "call 1"; the
  // other must take that outcome, as work of its own would read "call 2".
  auto first = base::spawn(runtime_.executor(), estimate_through_slot(slot, gated_work(shared_gate, true)));
  auto second = base::spawn(runtime_.executor(), estimate_through_slot(slot, gated_work(shared_gate, true)));
  (void)open.send(true);
  const auto a = runtime_.block_on(std::move(first).join());
  const auto b = runtime_.block_on(std::move(second).join());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->words, "call 1");
  EXPECT_EQ(b->words, "call 1");
  EXPECT_EQ(calls_, 1);
  // A later caller takes the stored outcome without working.
  auto third = runtime_.block_on(estimate_through_slot(slot, gated_work(shared_gate, true)));
  EXPECT_EQ(third.words, "call 1");
  EXPECT_EQ(calls_, 1);
}

TEST_F(EstimateSlot, AnOutcomeNotStoredHandsThePermitToTheNextCaller) {
  auto slot = std::make_shared<ApprovalEstimateSlot>();
  auto [open, gate] = base::oneshot_channel<bool>();
  auto shared_gate = std::make_shared<Gate>(std::move(gate));
  // Tells the test that the first caller is inside its work and holds the permit. Without this
  // signal the second could get there first and store its outcome, and the first would not work at
  // all.
  auto [entered_sender, first_working] = base::oneshot_channel<bool>();
  auto entered = std::make_shared<base::OneshotSender<bool>>(std::move(entered_sender));
  auto first_work = [&, entered]() -> base::Async<WorkedEstimate> {
    ++calls_;
    (void)entered->send(true);
    (void)co_await shared_gate->recv();
    // False means that the outcome is not stored: a timed-out count is given to its own caller and
    // must not stand for later ones.
    co_return WorkedEstimate{unavailable_estimate("The count took longer than 3 seconds."), false};
  };
  auto first = base::spawn(runtime_.executor(), estimate_through_slot(slot, std::move(first_work)));
  ASSERT_TRUE(runtime_.block_on(first_working.recv()));
  // Waits for the permit the first caller holds.
  auto second = base::spawn(runtime_.executor(),
                            estimate_through_slot(slot, [this]() -> base::Async<WorkedEstimate> {
                              ++calls_;
                              co_return WorkedEstimate{counted_estimate({"c", "t", "DELETE", std::nullopt}, 3), true};
                            }));
  (void)open.send(true);
  const auto a = runtime_.block_on(std::move(first).join());
  const auto b = runtime_.block_on(std::move(second).join());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->words, "The count took longer than 3 seconds.");
  EXPECT_EQ(b->rows, 3u);
  EXPECT_EQ(calls_, 2);
  // The second caller's outcome was stored, so this work is not started: the rows are still 3 and
  // the calls still 2.
  EXPECT_EQ(runtime_.block_on(estimate_through_slot(slot, gated_work(shared_gate, true))).rows, 3u);
  EXPECT_EQ(calls_, 2);
}

TEST_F(EstimateSlot, ACountThatThrowsStillEndsItsOwnersSessions) {
  const std::uint64_t owner = first_agent_session_number + 77;
  {
    std::lock_guard guard(engine_->tab_sessions->mutex);
    TabSession session = new_tab_session(5, engine_->tab_sessions->next_stamp());
    // Gives the session a core session number, so that ending it has something to close in the
    // core.
    session.session = 900;
    engine_->tab_sessions->sessions.emplace(TabKey{5, owner}, std::move(session));
    // Same tab, next owner: sessions are keyed by tab and owner together, and this one has to
    // survive.
    engine_->tab_sessions->sessions.emplace(TabKey{5, owner + 1}, new_tab_session(5, engine_->tab_sessions->next_stamp()));
  }
  // The unreachable co_return makes the lambda a coroutine. Without it the exception would leave
  // the call to throwing() itself, before count_closing_owner_sessions was entered, and
  // EXPECT_THROW would pass without testing anything.
  auto throwing = []() -> base::Async<CountOutcome> {
    throw std::runtime_error("the count broke");
    co_return std::uint64_t{0};
  };
  EXPECT_THROW(runtime_.block_on(count_closing_owner_sessions(engine_, owner, throwing())), std::runtime_error);
  {
    std::lock_guard guard(engine_->tab_sessions->mutex);
    EXPECT_FALSE(engine_->tab_sessions->sessions.contains(TabKey{5, owner}));
    EXPECT_TRUE(engine_->tab_sessions->sessions.contains(TabKey{5, owner + 1}));
  }
  // Waits until a request has reached the core before the kinds are read; the mutex has been
  // released by then.
  runtime_.block_on(core_->wait_for_requests(1));
  const auto kinds = core_->kinds();
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), core::CoreRequestKind::CloseSqlSession), kinds.end());
}

}  // namespace
}  // namespace vesk::engine
