// Aborting a task while it waits on each primitive of the kit: the task ends
// as aborted, its frame goes, and the primitive still serves everyone else.

#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "base/async/blockers.h"

namespace vesk::base::testing {
namespace {

class AbortBlocked : public ::testing::TestWithParam<BlockerKind> {};

TEST_P(AbortBlocked, AbortEndsTheWaitAndLeavesThePrimitiveSound) {
  Runtime runtime(4);
  auto blocker = GetParam().make();
  auto [ready, ready_rx] = oneshot_channel<int>();
  auto [alive, alive_rx] = oneshot_channel<int>();
  auto task = spawn(runtime.executor(), park(blocker, std::move(ready), std::move(alive)));
  ASSERT_EQ(runtime.block_on(ready_rx.recv()), 1);
  task.abort();
  auto result = std::move(task).join_blocking();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, JoinError::Kind::Aborted);
  EXPECT_EQ(alive_rx.try_recv().error(), TryRecvError::Disconnected);
  runtime.block_on(blocker->check_still_serves());
}

INSTANTIATE_TEST_SUITE_P(EveryPrimitive, AbortBlocked, ::testing::ValuesIn(all_blockers()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vesk::base::testing
