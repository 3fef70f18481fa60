#include "server/mcp/relay_state.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/async/timeout.h"
#include "base/runtime/runtime.h"
#include "server/mcp/fake_app.h"

namespace vesk::server {
namespace {

using namespace std::chrono_literals;

// A forwarded call that holds the lock keeps the end waiting; once it lets
// go, the end takes the link out.
TEST(RelayState, TheEndWaitsForTheCallThatHoldsTheLock) {
  base::Runtime runtime;
  test::FakeApp app("token", &test::FakeApp::answer_all);
  const auto state = make_relay_state("/data", "id-1");
  runtime.block_on([](std::shared_ptr<RelayState> state, std::uint16_t port) -> base::Async<void> {
    state->fields.link = co_await open_relay_link(port, "token", 1, 5s);
    EXPECT_TRUE(state->fields.link.has_value());
    std::optional<base::AsyncMutex::Guard> call(co_await state->lock.lock());
    const auto held = co_await base::with_timeout(200ms, end_relay(state));
    EXPECT_FALSE(held.has_value());
    EXPECT_TRUE(state->fields.link.has_value()) << "nothing is touched without the lock";
    call.reset();
    const auto free = co_await base::with_timeout(5s, end_relay(state));
    EXPECT_TRUE(free.has_value());
    EXPECT_FALSE(state->fields.link.has_value());
  }(state, app.port()));
}

}  // namespace
}  // namespace vesk::server
