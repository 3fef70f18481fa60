/*
 * Chooses where one tool call goes, looping until a link answers, the app is found closed or the
 * deadline passes. Each pass pings the held link, looks for the running app, and opens a new link
 * if none is held. The held link returns to `fields.link` only when the app stays silent, so the
 * next call can try it again.
 */
#include "server/mcp/connect_to_app.h"

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/async/sleep.h"
#include "base/async/task.h"
#include "base/runtime/run_blocking.h"
#include "base/text/random_uuid.h"
#include "server/mcp/app_presence.h"
#include "server/mcp/local_mode.h"

namespace vesk::server {

namespace {

using Clock = std::chrono::steady_clock;

// Leaves `link` empty, which callers then read as the need for a new one; an empty `link` is left
// alone.
base::Async<void> drop_link(std::optional<RelayLink>& link) {
  if (!link) co_return;
  RelayLink closing = std::move(*link);
  link.reset();
  auto closed = close_link(std::move(closing));
  co_await std::move(closed);
}

base::Async<std::optional<Discovery>> look_for_app(std::filesystem::path data_dir) {
  auto look = [data_dir = std::move(data_dir)] { return running_app(data_dir); };
  // running_app reads files, so it runs as blocking work and not on the coroutine's executor.
  co_return co_await base::run_blocking(std::move(look));
}

}  // namespace

base::Async<CallRoute> connect_to_app(RelayFields& fields) {
  const Clock::time_point deadline = Clock::now() + fields.times.ready_timeout;
  std::optional<RelayLink> held = std::exchange(fields.link, std::nullopt);
  for (;;) {
    if (held) {
      const PingOutcome ping = co_await ping_app(*held, fields.times.probe_timeout);
      if (ping == PingOutcome::Alive) co_return route::Remote{std::move(*held)};
      // Any outcome but Alive and Failed keeps the link for another ping.
      if (ping == PingOutcome::Failed) co_await drop_link(held);
    }

    auto looking = look_for_app(fields.data_dir);
    std::optional<Discovery> app = co_await std::move(looking);
    if (!app) {
      co_await drop_link(held);
      auto entering = enter_local_mode(fields);
      co_return co_await std::move(entering);
    }
    const auto pid = static_cast<std::int32_t>(app->pid);

    // A silent link is worth keeping only while the discovery record names the same process and
    // port; a restarted app gets a new link.
    if (held && (held->pid() != pid || held->port() != app->port)) co_await drop_link(held);
    if (!held) {
      auto opening = open_relay_link(app->port, app->token, pid, fields.times.probe_timeout);
      std::optional<RelayLink> fresh = co_await std::move(opening);
      if (fresh) {
        const PingOutcome ping = co_await ping_app(*fresh, fields.times.probe_timeout);
        if (ping == PingOutcome::Alive) {
          if (std::optional<engine::EngineContext> local = std::exchange(fields.local, std::nullopt)) {
            // The app is back: this process gives up its engine before the
            // call goes there. How the tear-down ends changes nothing.
            auto executor = co_await boost::asio::this_coro::executor;
            // This uses the old session id, so it must come before the id is replaced below.
            auto ending = end_local_engine(std::move(*local), fields.session_id);
            co_await base::spawn(executor, std::move(ending)).join();
          }
          fields.session_id = base::new_random_uuid();
          fields.renew_session = false;
          co_return route::Remote{std::move(*fresh)};
        }
        co_await drop_link(fresh);
      }
    }

    // Tested only at the end of a pass, so even a zero timeout allows one full attempt.
    if (Clock::now() >= deadline) {
      fields.link = std::move(held);
      co_return route::Failed{ToolResult{std::string(not_answering_text), true}};
    }
    if (!held) co_await base::sleep_for(fields.times.retry_pause);
  }
}

}  // namespace vesk::server
