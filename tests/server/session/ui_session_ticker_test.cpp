// The tunnel ticker on a clock the test moves: the first list goes out at
// once, an unchanged or failed one sends nothing, a changed one goes out at
// the next tick, and a gone session ends the ticker.

#include "server/session/ui_session_ticker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "base/async/mpsc_channel.h"
#include "base/async/task.h"
#include "engine/support/engine_fixture.h"
#include "server/tunnel/tunnel_list.h"
#include "server/wire/push_frame.h"

namespace vesk::server {
namespace {

using namespace std::chrono_literals;

// What the tunnel service answers; the test changes it between ticks.
struct TunnelService {
  std::mutex mutex;
  core::Result<TunnelSnapshotResult> answer;

  TunnelSnapshotSource source() {
    return [this](engine::EngineContext) -> base::Async<core::Result<TunnelSnapshotResult>> {
      std::lock_guard lock(mutex);
      co_return answer;
    };
  }
  void set(core::Result<TunnelSnapshotResult> next) {
    std::lock_guard lock(mutex);
    answer = std::move(next);
  }
};

TunnelSnapshotResult tunnels(std::uint64_t revision) {
  TunnelSnapshotResult snapshot;
  snapshot.revision = revision;
  snapshot.service_running = true;
  snapshot.items.push_back(TunnelItemDto{"t1", "Prod", "default", "eu-west-1", "i-0abc", "db.internal", 5432, 15432,
                                         TunnelServiceStatus{"connected", std::nullopt, false, std::nullopt, true}});
  snapshot.setup_prompt = "";
  snapshot.cli_command = "vesk tunnel";
  return snapshot;
}

class UiSessionTickerTest : public test::EngineFixture {
 protected:
  // Moves the clock one period on and waits until the ticker sleeps again,
  // so everything that tick sends has been queued.
  void tick() {
    const int sleeps = clock_->sleeps_started();
    clock_->advance(1s);
    runtime_.block_on(clock_->wait_for_sleeps(sleeps + 1));
  }

  TunnelService service_;
};

TEST_F(UiSessionTickerTest, SendsTheListOnlyWhenItChanged) {
  service_.set(tunnels(1));
  auto [items_tx, items_rx] = base::bounded_channel<PushFrame>(64);
  auto [bell_tx, bell_rx] = base::unbounded_channel<std::monostate>();
  auto ticker = base::spawn(runtime_.executor(),
                            ui_session_ticker(engine_, PushSender(std::move(items_tx), bell_tx), service_.source()));

  const std::string first =
      R"({"scope":"*","event":"tunnels","data":{"revision":1,"serviceRunning":true,"items":[{"id":"t1","name":"Prod",)"
      R"("profile":"default","region":"eu-west-1","target":"i-0abc","host":"db.internal","remotePort":5432,)"
      R"("localPort":15432,"state":"connected","error":null,"needsSignIn":false,"note":null,"canUseOutside":true}],)"
      R"("setupPrompt":"","cliCommand":"vesk tunnel"}})";
  // The first tick is at once.
  auto sent = runtime_.block_on(items_rx.recv());
  ASSERT_TRUE(sent);
  EXPECT_EQ(write_push_frame(*sent), first);
  runtime_.block_on(clock_->wait_for_sleeps(1));

  tick();
  tick();
  EXPECT_FALSE(items_rx.try_recv());

  service_.set(std::unexpected(core::VeskError::other("The tunnel service did not answer")));
  tick();
  EXPECT_FALSE(items_rx.try_recv());

  // A change after a failure goes out; the same list again does not.
  TunnelSnapshotResult changed = tunnels(2);
  changed.items[0].service->state = "disconnected";
  changed.items[0].service->error = "The AWS session ended";
  service_.set(changed);
  tick();
  auto second = items_rx.try_recv();
  ASSERT_TRUE(second);
  const auto& payload = std::get<push::Tunnels>(second->event.payload());
  EXPECT_EQ(payload.snapshot, changed);
  tick();
  EXPECT_FALSE(items_rx.try_recv());

  // The session is gone: the next list that would go out ends the ticker.
  { auto gone = std::move(items_rx); }
  service_.set(tunnels(3));
  clock_->advance(1s);
  EXPECT_TRUE(std::move(ticker).join_blocking());
}

// An engine made without a store (a tool's or a benchmark's) has no saved
// tunnels: the list is refused, the ticker sends nothing and keeps ticking.
TEST_F(UiSessionTickerTest, AnEngineWithoutAStoreSendsNothing) {
  auto bare = std::make_shared<engine::EngineState>();
  bare->executor = runtime_.executor();
  bare->clock = clock_;

  auto refused = runtime_.block_on(tunnel_snapshot(bare));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), core::VeskError::other("Could not read the tunnels"));

  auto [items_tx, items_rx] = base::bounded_channel<PushFrame>(64);
  auto [bell_tx, bell_rx] = base::unbounded_channel<std::monostate>();
  auto ticker = base::spawn(runtime_.executor(), ui_session_ticker(bare, PushSender(std::move(items_tx), bell_tx)));
  runtime_.block_on(clock_->wait_for_sleeps(1));
  tick();
  tick();
  EXPECT_FALSE(items_rx.try_recv());
  ticker.abort();
  (void)std::move(ticker).join_blocking();
}

}  // namespace
}  // namespace vesk::server
