/*
 * Pins down the order in which a task spawned on its spawner's own strand runs, using a vector of
 * step numbers. The task runs inside the spawn call up to its first wait, and then goes on while
 * the spawner waits in join.
 */
#include "base/async/strand_task.h"

#include <gtest/gtest.h>

#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/async/oneshot.h"
#include "base/runtime/runtime.h"

namespace vesk::base {
namespace {

// Notes each step in `steps`, which only tasks on one strand touch.
Async<int> note_and_wait(std::vector<int>& steps, OneshotReceiver<int> release) {
  steps.push_back(1);
  auto value = co_await release.recv();
  steps.push_back(3);
  co_return value.value_or(-1);
}

TEST(StrandTask, RunsAtOnceOnItsSpawnersStrandAndJoinsOrAborts) {
  Runtime runtime(4);
  auto steps = runtime.block_on([]() -> Async<std::vector<int>> {
    std::vector<int> seen;
    const auto strand = co_await boost::asio::this_coro::executor;
    auto [release_tx, release_rx] = oneshot_channel<int>();
    auto task = spawn_on_strand(strand, note_and_wait(seen, std::move(release_rx)));
    // The task ran up to its wait before the spawn returned.
    seen.push_back(2);
    release_tx.send(7);
    auto joined = co_await std::move(task).join();
    // Notes the 7 sent above; a task that failed would leave 0.
    seen.push_back(joined.value_or(0));

    auto [held_tx, held_rx] = oneshot_channel<int>();
    auto held = spawn_on_strand(strand, note_and_wait(seen, std::move(held_rx)));
    // `held_tx` is alive and unused, so the abort is what ends the wait, and step 3 is not noted
    // again.
    held.abort();
    auto aborted = co_await std::move(held).join();
    seen.push_back(!aborted && aborted.error().kind == JoinError::Kind::Aborted ? 9 : 0);
    co_return seen;
  }());
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 7, 1, 9}));
}

}  // namespace
}  // namespace vesk::base
