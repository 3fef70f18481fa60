/*
 * Checks the single-value channel from both ends: a value arrives once, and each side finds out
 * when the other is dropped. Receivers wait in a spawned task or poll from the test thread.
 */
#include "base/async/oneshot.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/async/task.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

TEST(Oneshot, ValueSentFromAPlainThreadReachesAWaitingTask) {
  Runtime runtime(2);
  auto [sender, receiver] = oneshot_channel<std::string>();
  auto waiting = spawn(runtime.executor(), receiver.recv());
  // `mutable` lets the lambda use the captured sender, which is const otherwise. The sender dies
  // with the closure, so the value has to outlive it.
  std::thread([sender = std::move(sender)]() mutable { EXPECT_TRUE(sender.send("reply")); }).join();
  EXPECT_EQ(std::move(waiting).join_blocking().value(), std::optional<std::string>("reply"));
}

TEST(Oneshot, ASenderDroppedUnusedIsSeenAsNoValue) {
  Runtime runtime(2);
  auto [sender, receiver] = oneshot_channel<int>();
  auto waiting = spawn(runtime.executor(), receiver.recv());
  { auto gone = std::move(sender); }
  EXPECT_EQ(std::move(waiting).join_blocking().value(), std::nullopt);
  EXPECT_EQ(receiver.try_recv().error(), TryRecvError::Disconnected);
}

TEST(Oneshot, ASenderLearnsTheReceiverIsGone) {
  auto [sender, receiver] = oneshot_channel<int>();
  EXPECT_FALSE(sender.is_closed());
  // Empty, since the sender still exists; after a drop the same poll gives Disconnected.
  EXPECT_EQ(receiver.try_recv().error(), TryRecvError::Empty);
  { auto gone = std::move(receiver); }
  EXPECT_TRUE(sender.is_closed());
  EXPECT_FALSE(sender.send(1));
}

TEST(Oneshot, AValueSentBeforeTheWaitIsKept) {
  Runtime runtime(1);
  auto [sender, receiver] = oneshot_channel<int>();
  EXPECT_TRUE(sender.send(3));
  // The second send is refused and does not replace the 3 already stored.
  EXPECT_FALSE(sender.send(4));
  EXPECT_EQ(runtime.block_on(receiver.recv()), 3);
  // Taken once.
  EXPECT_EQ(runtime.block_on(receiver.recv()), std::nullopt);
}

}  // namespace
}  // namespace vesk::base
