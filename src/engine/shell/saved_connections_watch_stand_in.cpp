#include "engine/shell/saved_connections_watch_stand_in.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesk::engine {

base::Async<void> watch_saved_connections(EngineContext engine, std::chrono::steady_clock::duration period) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (engine.use_count() > 1) {
    timer.expires_after(period);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace vesk::engine
