#include "base/runtime/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/async/blockers.h"
#include "base/async/mpsc_channel.h"
#include "base/async/oneshot.h"
#include "base/runtime/run_blocking.h"
#include "base/runtime/thread_name.h"
#include "base/runtime/worker_pool.h"

namespace vesk::base::testing {
namespace {

Async<std::string> thread_name_task() { co_return current_thread_name(); }

Async<std::string> blocking_thread_name() {
  auto call = [] { return current_thread_name(); };
  co_return co_await run_blocking(std::move(call));
}

struct Link {
  UnboundedSender<Link> to;
};

// Owns both ends of a channel and waits on it: only the frame keeps them.
Async<void> wait_on_own_channel([[maybe_unused]] OneshotSender<int> alive) {
  auto [sender, receiver] = unbounded_channel<Link>();
  // The queue holds a sender of its own channel: a cycle that only dropping
  // the frame (and with it the receiver) breaks.
  sender.send(Link{sender});
  co_await receiver.recv();
  co_await receiver.recv();
}

// Holds the only sender of the channel another task waits on, and waits for
// good itself.
Async<void> hold_sender(UnboundedSender<int> sender, OneshotReceiver<int> never, [[maybe_unused]] OneshotSender<int> alive) {
  co_await never.recv();
  sender.send(1);
}

Async<void> wait_for_value(UnboundedReceiver<int> receiver, [[maybe_unused]] OneshotSender<int> alive) {
  co_await receiver.recv();
}

Async<void> forward_reply(OneshotReceiver<int> from, OneshotSender<int> to) {
  auto value = co_await from.recv();
  to.send(value.value_or(-1));
}

TEST(Runtime, ShutdownDropsEveryWaitingTaskWithoutHanging) {
  const auto kinds = all_blockers();
  std::vector<std::shared_ptr<Blocker>> blockers;
  std::vector<OneshotReceiver<int>> alive;
  auto [never_tx, never] = oneshot_channel<int>();
  {
    Runtime runtime(4);
    for (const auto& kind : kinds) {
      auto blocker = kind.make();
      if (!blocker->survives_shutdown()) continue;
      auto [ready, ready_rx] = oneshot_channel<int>();
      auto [alive_tx, alive_rx] = oneshot_channel<int>();
      spawn(runtime.executor(), park(blocker, std::move(ready), std::move(alive_tx)));
      ASSERT_EQ(runtime.block_on(ready_rx.recv()), 1) << kind.name;
      blockers.push_back(std::move(blocker));
      alive.push_back(std::move(alive_rx));
    }
    auto [alive_tx, alive_rx] = oneshot_channel<int>();
    spawn(runtime.executor(), wait_on_own_channel(std::move(alive_tx)));
    alive.push_back(std::move(alive_rx));
    // Two tasks of the dying runtime tied together: dropping one's frame
    // wakes the other while both go.
    auto [sender, receiver] = unbounded_channel<int>();
    auto [holder_alive, holder_alive_rx] = oneshot_channel<int>();
    auto [waiter_alive, waiter_alive_rx] = oneshot_channel<int>();
    spawn(runtime.executor(), wait_for_value(std::move(receiver), std::move(waiter_alive)));
    spawn(runtime.executor(), hold_sender(std::move(sender), std::move(never), std::move(holder_alive)));
    alive.push_back(std::move(holder_alive_rx));
    alive.push_back(std::move(waiter_alive_rx));
  }
  // Every frame is gone once the runtime is; the leak checker sees the rest.
  for (auto& receiver : alive) EXPECT_EQ(receiver.try_recv().error(), TryRecvError::Disconnected);
}

TEST(Runtime, ATaskOfAnotherRuntimeOutlivesTheOneThatShutDown) {
  Runtime survivor(2);
  auto [request, request_rx] = oneshot_channel<int>();
  auto [reply, reply_rx] = oneshot_channel<int>();
  auto forwarder = spawn(survivor.executor(), forward_reply(std::move(request_rx), std::move(reply)));
  {
    Runtime doomed(2);
    // A task of the doomed runtime waits for the survivor's reply.
    spawn(doomed.executor(), reply_rx.recv());
  }
  request.send(1);
  // The survivor's send finds its receiver gone with the doomed runtime.
  EXPECT_TRUE(std::move(forwarder).join_blocking().has_value());
}

TEST(Runtime, BlockOnGivesTheValueAndRethrows) {
  Runtime runtime(2);
  EXPECT_EQ(runtime.block_on([]() -> Async<int> { co_return 4; }()), 4);
  EXPECT_THROW(runtime.block_on([]() -> Async<void> {
                 throw std::invalid_argument("bad");
                 co_return;
               }()),
               std::invalid_argument);
  runtime.shutdown();
  runtime.shutdown();
}

// Work handed over from a worker runs on a blocking thread; from any other
// thread it runs at once, where it was handed over.
TEST(Runtime, WorkOffTheWorkersRunsOnTheBlockingPoolOnlyFromAWorker) {
  Runtime runtime(2);
  std::promise<std::string> ran_on;
  auto hand_over = [&ran_on]() -> Async<void> {
    run_off_worker([&ran_on] { ran_on.set_value(current_thread_name()); });
    co_return;
  };
  runtime.block_on(hand_over());
  EXPECT_EQ(ran_on.get_future().get(), "vesk-blocking");

  const std::thread::id here = std::this_thread::get_id();
  std::thread::id inline_on;
  run_off_worker([&inline_on] { inline_on = std::this_thread::get_id(); });
  EXPECT_EQ(inline_on, here);
}

TEST(Runtime, WorkersAndBlockingThreadsCarryTheirNames) {
  Runtime::Options options;
  options.threads = 2;
  options.worker_name = "vesk-test-worker-long";
  Runtime runtime(options);
  // Linux keeps 15 bytes.
  EXPECT_EQ(runtime.block_on(thread_name_task()), "vesk-test-worke");
  // Blocking calls run off the workers, on threads that do not pass for them.
  EXPECT_EQ(runtime.block_on(blocking_thread_name()), "vesk-blocking");
}

}  // namespace
}  // namespace vesk::base::testing
