/*
 * Lets coroutines make blocking calls and limit how long they wait. run_blocking moves the
 * coroutine itself to the shared pool for the call and back again, while with_timeout races any
 * awaitable against a timer.
 */
#pragma once
// Stand-ins for the runtime kit's run_blocking and with_timeout, with the
// same shapes, until the kit is part of the base layer.

#include <chrono>
#include <expected>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/async.h"

namespace vesk::core::detail {

boost::asio::thread_pool& blocking_threads();

template <class Call>
base::Async<std::invoke_result_t<Call&>> run_blocking(Call call) {
  // Taken before the first hop, because the way back needs the executor the coroutine was started
  // on.
  auto home = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(blocking_threads(), boost::asio::use_awaitable);
  // Runs on a pool thread, so the call must not touch state that belongs to the home executor. It
  // must return a value.
  auto result = call();
  co_await boost::asio::post(home, boost::asio::use_awaitable);
  co_return result;
}

struct Elapsed {};
template <class T>
using TimeoutResult = std::expected<T, Elapsed>;

template <class T>
base::Async<TimeoutResult<T>> with_timeout(std::chrono::steady_clock::duration limit, base::Async<T> work) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  // The first side to succeed cancels the other, and the await ends only once both have finished.
  // A blocking call already running on a pool thread is not interrupted by that.
  auto outcome = co_await (std::move(work) || timer.async_wait(boost::asio::use_awaitable));
  if (outcome.index() == 1) co_return std::unexpected(Elapsed{});
  co_return TimeoutResult<T>(std::move(std::get<0>(outcome)));
}

}  // namespace vesk::core::detail
