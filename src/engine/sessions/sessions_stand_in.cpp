#include "engine/sessions/sessions_stand_in.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesk::engine {

void set_last_session_recording(const EngineContext& engine, bool on) { engine->last_session_recording = on; }

base::Async<void> run_connection_watchdog(EngineContext engine, std::chrono::steady_clock::duration period) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_after(period);
    co_await timer.async_wait(boost::asio::use_awaitable);
    if (engine.use_count() == 1) co_return;
  }
}

base::Async<void> close_all_connections(EngineContext) { co_return; }

}  // namespace vesk::engine
