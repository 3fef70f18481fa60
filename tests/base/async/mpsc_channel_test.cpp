/*
 * Drives the unbounded and the bounded channel through the same checks: order under many
 * producers, the end of the stream, and what each side learns when the other goes away. Producers
 * own copies of the sender, and the stream ends when the last copy is dropped, so a test has to
 * give up its own sender before it waits for the end. Dropping a channel end is done by moving it
 * into a block that closes at once.
 */
#include "base/async/mpsc_channel.h"

#include <gtest/gtest.h>

#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/async/oneshot.h"
#include "base/async/task.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

struct Item {
  int producer = 0;
  int sequence = 0;
};

constexpr int producers = 8;
constexpr int per_producer = 2000;

Async<void> produce(UnboundedSender<Item> sender, int producer) {
  for (int i = 0; i < per_producer; ++i) EXPECT_TRUE(sender.send(Item{producer, i}));
  // The unbounded send needs no co_await, so this co_return is what makes the function a
  // coroutine.
  co_return;
}

// Suspends whenever the queue is full, so a producer here moves at the consumer's pace.
Async<void> produce(BoundedSender<Item> sender, int producer) {
  for (int i = 0; i < per_producer; ++i) EXPECT_TRUE(co_await sender.send(Item{producer, i}));
}

// Receives until the end; every producer's values must come whole and in
// the order it sent them.
template <class Receiver>
Async<int> consume_in_order(Receiver receiver) {
  // Holds the sequence number expected next from each producer; values of different producers may
  // interleave freely.
  std::vector<int> next(producers, 0);
  int received = 0;
  while (auto item = co_await receiver.recv()) {
    EXPECT_EQ(item->sequence, next[static_cast<std::size_t>(item->producer)]) << "producer " << item->producer;
    // Follows the value received, so one gap is reported once: after 4, a 6 fails against the
    // expected 5, and then 7 is expected.
    next[static_cast<std::size_t>(item->producer)] = item->sequence + 1;
    ++received;
  }
  co_return received;
}

template <class Channel>
void many_producers_keep_their_order(Channel channel) {
  Runtime runtime(4);
  auto [sender, receiver] = std::move(channel);
  auto consumer = spawn(runtime.executor(), consume_in_order(std::move(receiver)));
  // Each task gets its own copy of the sender. The join handles are discarded, so the tasks have
  // to run on without them.
  for (int p = 0; p < producers; ++p) spawn(runtime.executor(), produce(sender, p));
  // The end comes only once the last copy of the sender is gone.
  { auto last = std::move(sender); }
  // 8 producers with 2000 values each give 16000; the order check alone would miss values lost at
  // the tail.
  EXPECT_EQ(std::move(consumer).join_blocking(), producers * per_producer);
}

TEST(MpscChannel, ManyProducersUnbounded) { many_producers_keep_their_order(unbounded_channel<Item>()); }

// Three slots for eight producers force senders to wait for room again and again.
TEST(MpscChannel, ManyProducersBoundedWithASmallQueue) { many_producers_keep_their_order(bounded_channel<Item>(3)); }

TEST(MpscChannel, ReceiverDrainsTheQueueBeforeTheEnd) {
  Runtime runtime(2);
  auto [sender, receiver] = unbounded_channel<int>();
  EXPECT_EQ(receiver.try_recv().error(), TryRecvError::Empty);
  sender.send(1);
  sender.send(2);
  { auto gone = std::move(sender); }
  EXPECT_EQ(runtime.block_on(receiver.recv()), 1);
  EXPECT_EQ(receiver.try_recv(), 2);
  EXPECT_EQ(runtime.block_on(receiver.recv()), std::nullopt);
  // Disconnected, where the same call gave Empty while a sender was alive: a poller can tell
  // "nothing yet" from "nothing more".
  EXPECT_EQ(receiver.try_recv().error(), TryRecvError::Disconnected);
}

TEST(MpscChannel, SendersDetectAClosedOrDroppedReceiver) {
  Runtime runtime(2);
  {
    auto [sender, receiver] = unbounded_channel<int>();
    EXPECT_FALSE(sender.is_closed());
    sender.send(1);
    receiver.close();
    EXPECT_TRUE(sender.is_closed());
    EXPECT_FALSE(sender.send(2));
    // What was queued before the close can still be received.
    EXPECT_EQ(runtime.block_on(receiver.recv()), 1);
    EXPECT_EQ(runtime.block_on(receiver.recv()), std::nullopt);
  }
  {
    auto [sender, receiver] = bounded_channel<int>(1);
    EXPECT_TRUE(sender.try_send(1).has_value());
    // The single slot is taken by the 1, so try_send refuses at once where send would wait.
    EXPECT_EQ(sender.try_send(2).error(), TrySendError::Full);
    // A sender waiting for room learns the receiver went away.
    auto blocked = spawn(runtime.executor(), sender.send(3));
    { auto gone = std::move(receiver); }
    // False whether the send was already waiting or began after the receiver had gone.
    EXPECT_EQ(std::move(blocked).join_blocking(), false);
    EXPECT_TRUE(sender.is_closed());
    EXPECT_EQ(sender.try_send(4).error(), TrySendError::Closed);
  }
}

TEST(MpscChannel, ValuesStillQueuedAreDroppedWithTheReceiver) {
  // A reply slot queued in a request dies with the receiver, so the asker
  // learns nobody will answer.
  Runtime runtime(2);
  auto [sender, receiver] = unbounded_channel<OneshotSender<int>>();
  auto [reply, reply_rx] = oneshot_channel<int>();
  sender.send(std::move(reply));
  { auto gone = std::move(receiver); }
  EXPECT_EQ(runtime.block_on(reply_rx.recv()), std::nullopt);
}

TEST(MpscChannel, BoundedSendWaitsForRoom) {
  Runtime runtime(2);
  auto [sender, receiver] = bounded_channel<int>(2);
  EXPECT_TRUE(sender.try_send(1).has_value());
  EXPECT_TRUE(sender.try_send(2).has_value());
  auto third = spawn(runtime.executor(), sender.send(3));
  EXPECT_EQ(runtime.block_on(receiver.recv()), 1);
  // Joined before the polls below: try_recv does not wait, so the 3 must already be in the queue.
  EXPECT_EQ(std::move(third).join_blocking(), true);
  EXPECT_EQ(receiver.try_recv(), 2);
  EXPECT_EQ(receiver.try_recv(), 3);
}

}  // namespace
}  // namespace vesk::base
