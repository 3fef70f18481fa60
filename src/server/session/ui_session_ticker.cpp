#include "server/session/ui_session_ticker.h"

#include <chrono>
#include <optional>
#include <utility>

#include "engine/store/clock.h"
#include "server/tunnel/tunnel_list.h"

namespace vesk::server {

namespace {

constexpr std::chrono::seconds tick_period{1};

}  // namespace

base::Async<void> ui_session_ticker(engine::EngineContext engine, PushSender push, TunnelSnapshotSource snapshot) {
  if (!snapshot) snapshot = [](engine::EngineContext e) { return tunnel_snapshot(std::move(e)); };
  std::optional<TunnelSnapshotResult> last_sent;
  for (;;) {
    // Named first: g++ 12 mishandles temporaries inside a co_await expression.
    auto asking = snapshot(engine);
    core::Result<TunnelSnapshotResult> current = co_await std::move(asking);
    if (current && current != last_sent) {
      last_sent = *current;
      PushFrame frame{"*", PushEvent(push::Tunnels{std::move(*current)})};
      const bool sent = co_await push.send(std::move(frame));
      if (!sent) co_return;
    }
    // The pause starts after the step, so a late step never makes a burst.
    co_await engine->clock->sleep(tick_period);
  }
}

}  // namespace vesk::server
