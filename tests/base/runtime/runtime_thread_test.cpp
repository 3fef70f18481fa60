/*
 * Checks that RuntimeThread runs its main on a thread with the given name, its tasks on workers
 * with theirs, and drops leftover tasks when main returns. core_main sends both names back through
 * a oneshot channel and leaves wait_forever suspended. The test keeps the far ends of that task's
 * channels, which show after the join whether its frame is gone.
 */
#include "base/runtime/runtime_thread.h"

#include <gtest/gtest.h>

#include <string>

#include "base/async/oneshot.h"
#include "base/async/task.h"
#include "base/runtime/thread_name.h"

namespace vesk::base {
namespace {

using testing::current_thread_name;

Async<std::string> worker_name() { co_return current_thread_name(); }

// `alive` is never sent on. It lives in the frame, so its receiver sees Disconnected only when the
// frame is destroyed.
Async<void> wait_forever(OneshotReceiver<int> never, [[maybe_unused]] OneshotSender<int> alive) {
  co_await never.recv();
}

struct Observed {
  std::string main_thread;
  std::string worker_thread;
};

// The thread's main: reports where it and its tasks run, leaves a task
// waiting for good, and returns.
Async<void> core_main(Runtime& runtime, OneshotSender<Observed> report, OneshotReceiver<int> never,
                      OneshotSender<int> alive) {
  Observed observed;
  observed.main_thread = current_thread_name();
  observed.worker_thread = (co_await spawn(runtime.executor(), worker_name()).join()).value();
  spawn(runtime.executor(), wait_forever(std::move(never), std::move(alive)));
  report.send(observed);
}

TEST(RuntimeThread, MainRunsOnTheNamedThreadAndTasksOnTheNamedWorkers) {
  auto [report, report_rx] = oneshot_channel<Observed>();
  auto [never_tx, never] = oneshot_channel<int>();
  auto [alive, alive_rx] = oneshot_channel<int>();
  RuntimeThreadOptions options;
  options.name = "vesk-core";
  options.workers = 2;
  options.worker_name = "vesk-core-work";
  auto thread = RuntimeThread::start(
      options, [report = std::move(report), never = std::move(never), alive = std::move(alive)](Runtime& runtime) mutable {
        return core_main(runtime, std::move(report), std::move(never), std::move(alive));
      });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  // No waiting is needed: core_main sent its report before it returned, and join() came after
  // that.
  auto observed = report_rx.try_recv();
  ASSERT_TRUE(observed.has_value());
  EXPECT_EQ(observed->main_thread, "vesk-core");
  EXPECT_EQ(observed->worker_thread, "vesk-core-work");
  // Once main returned, the runtime shut down and dropped the waiting task.
  EXPECT_EQ(alive_rx.try_recv().error(), TryRecvError::Disconnected);
  // The matching receiver was owned by the waiting task's frame, so a closed sender is a second
  // sign that the frame was dropped.
  EXPECT_TRUE(never_tx.is_closed());
}

}  // namespace
}  // namespace vesk::base
