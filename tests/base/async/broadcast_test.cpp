#include "base/async/broadcast.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/async/task.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

constexpr int producers = 6;
constexpr int per_producer = 500;

Async<void> publish(BroadcastSender<int> sender, int producer) {
  for (int i = 0; i < per_producer; ++i) sender.send(producer * per_producer + i);
  co_return;
}

// Everything the receiver gets until the end; a lag fails the test.
Async<std::vector<int>> collect(BroadcastReceiver<int> receiver) {
  std::vector<int> seen;
  for (;;) {
    auto next = co_await receiver.recv();
    if (!next) {
      EXPECT_EQ(next.error().kind, BroadcastRecvError::Kind::Closed);
      co_return seen;
    }
    seen.push_back(*next);
  }
}

TEST(Broadcast, EveryReceiverSeesEveryValueInTheSameOrder) {
  Runtime runtime(4);
  // Room for everything: no receiver can lag.
  auto [sender, first] = broadcast_channel<int>(producers * per_producer);
  auto second = sender.subscribe();
  auto a = spawn(runtime.executor(), collect(std::move(first)));
  auto b = spawn(runtime.executor(), collect(std::move(second)));
  for (int p = 0; p < producers; ++p) spawn(runtime.executor(), publish(sender, p));
  { auto last = std::move(sender); }
  const auto seen_a = std::move(a).join_blocking().value();
  const auto seen_b = std::move(b).join_blocking().value();
  ASSERT_EQ(seen_a.size(), static_cast<std::size_t>(producers * per_producer));
  EXPECT_EQ(seen_a, seen_b);
  // Each producer's values in its own order.
  std::vector<int> next(producers, 0);
  for (int value : seen_a) {
    const int producer = value / per_producer;
    EXPECT_EQ(value % per_producer, next[static_cast<std::size_t>(producer)]);
    next[static_cast<std::size_t>(producer)] = value % per_producer + 1;
  }
}

TEST(Broadcast, ASlowReceiverIsToldHowManyValuesItLost) {
  Runtime runtime(2);
  auto [sender, slow] = broadcast_channel<int>(4);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sender.send(i), 1u);
  auto lagged = runtime.block_on(slow.recv());
  ASSERT_FALSE(lagged.has_value());
  EXPECT_EQ(lagged.error().kind, BroadcastRecvError::Kind::Lagged);
  EXPECT_EQ(lagged.error().skipped, 6u);
  // It goes on from the oldest value kept.
  for (int i = 6; i < 10; ++i) EXPECT_EQ(runtime.block_on(slow.recv()), i);
  EXPECT_FALSE(slow.try_recv().has_value());
}

TEST(Broadcast, LateSubscribersSeeOnlyLaterValuesAndAllSeeTheEnd) {
  Runtime runtime(2);
  auto [sender, early] = broadcast_channel<int>(8);
  sender.send(1);
  auto late = sender.subscribe();
  sender.send(2);
  { auto gone = std::move(sender); }
  EXPECT_EQ(runtime.block_on(early.recv()), 1);
  EXPECT_EQ(runtime.block_on(early.recv()), 2);
  EXPECT_EQ(runtime.block_on(late.recv()), 2);
  for (auto* receiver : {&early, &late}) {
    auto end = runtime.block_on(receiver->recv());
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error().kind, BroadcastRecvError::Kind::Closed);
  }
}

// A value can be large (a workspace with every tab's text): the channel
// keeps it only while some receiver has still to take it, whether the
// receivers take it, leave without it, or a copy of a receiver joins.
TEST(Broadcast, AValueIsReleasedOnceEveryReceiverTookItOrLeft) {
  Runtime runtime(2);
  auto [sender, first] = broadcast_channel<std::shared_ptr<int>>(8);
  auto second = sender.subscribe();
  auto value = std::make_shared<int>(7);
  std::weak_ptr<int> watched = value;
  sender.send(std::move(value));

  auto copy = second;  // goes on from the same place, so it needs the value too
  ASSERT_TRUE(runtime.block_on(first.recv()).has_value());
  ASSERT_TRUE(copy.try_recv().has_value());
  EXPECT_FALSE(watched.expired()) << "the second receiver has not taken it yet";
  auto taken = runtime.block_on(second.recv());
  ASSERT_TRUE(taken.has_value());
  taken->reset();
  EXPECT_TRUE(watched.expired()) << "every receiver took it";

  auto left = std::make_shared<int>(8);
  watched = left;
  sender.send(std::move(left));
  ASSERT_TRUE(first.try_recv().has_value());
  { auto gone = std::move(second); }
  { auto gone = std::move(copy); }
  EXPECT_TRUE(watched.expired()) << "the receivers that had not taken it are gone";

  // Later values still reach the receiver that stayed, in order.
  sender.send(std::make_shared<int>(9));
  auto next = first.try_recv();
  ASSERT_TRUE(next && next->has_value());
  EXPECT_EQ(***next, 9);
}

TEST(Broadcast, SendingWithNoReceiverReachesNobody) {
  auto [sender, receiver] = broadcast_channel<int>(2);
  { auto gone = std::move(receiver); }
  EXPECT_EQ(sender.send(1), 0u);
  auto later = sender.subscribe();
  EXPECT_FALSE(later.try_recv().has_value());
}


// A polling receiver learns of every send and of the close through its bell,
// and only its own bell rings: a moved receiver keeps it, a dropped one
// takes it away.
TEST(Broadcast, APollingReceiversBellRingsOnSendAndClose) {
  auto [sender, receiver] = broadcast_channel<int>(2);
  int rings = 0;
  auto moved = std::move(receiver);
  moved.set_bell([&rings] { ++rings; });
  auto other = sender.subscribe();
  sender.send(1);
  sender.send(2);
  sender.send(3);
  EXPECT_EQ(rings, 3);
  auto lagged = moved.try_recv();
  ASSERT_TRUE(lagged && !*lagged);
  EXPECT_EQ(lagged->error().kind, BroadcastRecvError::Kind::Lagged);
  auto kept = moved.try_recv();
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, 2);
  {
    auto copy = moved;
    sender.send(4);
  }
  EXPECT_EQ(rings, 4);
  { auto last = std::move(sender); }
  EXPECT_EQ(rings, 5);
  { auto gone = std::move(moved); }
  auto other_lagged = other.try_recv();
  ASSERT_TRUE(other_lagged && !*other_lagged);
  EXPECT_EQ(other_lagged->error().skipped, 2u);
}

}  // namespace
}  // namespace vesk::base
