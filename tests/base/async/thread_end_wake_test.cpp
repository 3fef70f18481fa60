// Wake-ups signalled while a thread ends: the destructors of thread-local
// and static objects run after other thread-locals of the same thread are
// gone, and may still drop a channel end that a task waits on.

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/async/mpsc_channel.h"
#include "base/async/task.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

Async<bool> sees_the_end(UnboundedReceiver<int> receiver) {
  for (;;) {
    const std::optional<int> got = co_await receiver.recv();
    if (!got) co_return true;
  }
}

Async<void> nothing() { co_return; }

TEST(ThreadEndWake, ASenderDroppedByALateThreadLocalDestructorStillWakesItsReceiver) {
  Runtime runtime(1);
  auto [first_sender, first_receiver] = unbounded_channel<int>();
  auto [late_sender, late_receiver] = unbounded_channel<int>();
  auto first = spawn(runtime.executor(), sees_the_end(std::move(first_receiver)));
  auto late = spawn(runtime.executor(), sees_the_end(std::move(late_receiver)));
  // The runtime's one thread runs both tasks to their waits before this.
  runtime.block_on(nothing());

  std::thread([first_sender = std::move(first_sender), late_sender = std::move(late_sender)]() mutable {
    // Made before anything the wake-ups below make on this thread, so
    // destroyed after it: its sender is dropped once the thread's own
    // bookkeeping of wake-ups is gone.
    thread_local std::optional<UnboundedSender<int>> held;
    held = std::move(late_sender);
    // Wakes a waiting task from this thread, leaving that bookkeeping made.
    EXPECT_TRUE(first_sender.send(1));
    { auto dropped = std::move(first_sender); }
  }).join();

  EXPECT_TRUE(std::move(first).join_blocking().value());
  EXPECT_TRUE(std::move(late).join_blocking().value());
}

}  // namespace
}  // namespace vesk::base
