#include "server/mcp/relay_state.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/async/timeout.h"
#include "base/runtime/runtime.h"

namespace vesk::server {
namespace {

using namespace std::chrono_literals;

// A forwarded call that holds the lock keeps the end waiting; once it lets
// go, the end takes the link out.
TEST(RelayState, TheEndWaitsForTheCallThatHoldsTheLock) {
  base::Runtime runtime;
  const auto state = make_relay_state("/data", "id-1");
  state->fields.link = RelayLink{};
  runtime.block_on([](std::shared_ptr<RelayState> state) -> base::Async<void> {
    std::optional<base::AsyncMutex::Guard> call(co_await state->lock.lock());
    const auto held = co_await base::with_timeout(200ms, end_relay(state));
    EXPECT_FALSE(held.has_value());
    EXPECT_TRUE(state->fields.link.has_value()) << "nothing is touched without the lock";
    call.reset();
    const auto free = co_await base::with_timeout(5s, end_relay(state));
    EXPECT_TRUE(free.has_value());
    EXPECT_FALSE(state->fields.link.has_value());
  }(state));
}

}  // namespace
}  // namespace vesk::server
