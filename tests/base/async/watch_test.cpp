/*
 * Checks a watch channel, which keeps one latest value instead of a queue: receivers may skip
 * values, wait for a condition, and learn that the sender is gone. Waiting tasks get their own
 * copy of the receiver, so what they have seen does not count as seen by the test's one.
 */
#include "base/async/watch.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/async/task.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

Async<int> wait_for_at_least(WatchReceiver<int> receiver, int least) {
  auto value = co_await receiver.wait_for([least](int v) { return v >= least; });
  co_return value.value_or(-1);
}

TEST(Watch, ReceiversSeeTheLatestValueNotEveryValue) {
  Runtime runtime(2);
  auto [sender, receiver] = watch_channel(0);
  EXPECT_FALSE(receiver.has_changed());
  sender.send(1);
  sender.send(2);
  sender.send(3);
  // One change stands for all three sends: the receiver goes straight to 3 and has nothing left to
  // see.
  EXPECT_TRUE(runtime.block_on(receiver.changed()));
  EXPECT_EQ(receiver.borrow(), 3);
  EXPECT_FALSE(receiver.has_changed());
  // A receiver made now starts from what is stored.
  EXPECT_EQ(sender.subscribe().borrow(), 3);
}

TEST(Watch, EveryWaiterWakesOnItsConditionAndOnTheSenderGoing) {
  Runtime runtime(4);
  auto [sender, receiver] = watch_channel(0);
  std::vector<JoinHandle<int>> waiters;
  for (int least = 1; least <= 8; ++least) waiters.push_back(spawn(runtime.executor(), wait_for_at_least(receiver, least)));
  // No value sent reaches 100, so only the loss of the sender can end this wait, with -1.
  auto never = spawn(runtime.executor(), wait_for_at_least(receiver, 100));
  for (int value = 1; value <= 8; ++value) sender.send(value);
  // The bound is loose because values may be skipped: the waiter for 1 may first look when 8 is
  // stored and give 8.
  for (auto& waiter : waiters) EXPECT_GE(std::move(waiter).join_blocking().value(), 1);
  { auto gone = std::move(sender); }
  EXPECT_EQ(std::move(never).join_blocking(), -1);
  // An unseen value still counts as a change; after it, the end.
  EXPECT_TRUE(runtime.block_on(receiver.changed()));
  EXPECT_EQ(receiver.borrow(), 8);
  EXPECT_FALSE(runtime.block_on(receiver.changed()));
}

TEST(Watch, SendIfModifiedWakesOnlyOnAChange) {
  Runtime runtime(2);
  auto [sender, receiver] = watch_channel(5);
  // With 5 stored, `v != 5` is false, so the assignment is skipped and the function reports no
  // change.
  EXPECT_FALSE(sender.send_if_modified([](int& v) { return v != 5 && (v = 5, true); }));
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_TRUE(sender.send_if_modified([](int& v) { return ++v, true; }));
  EXPECT_TRUE(runtime.block_on(receiver.changed()));
  EXPECT_EQ(receiver.borrow_and_update(), 6);
  EXPECT_EQ(sender.receiver_count(), 1u);
}

}  // namespace
}  // namespace vesk::base
