#pragma once
// STAND-IN until the runtime kit's blocking pool is reachable from every
// task: runs a blocking call on a pool of its own and waits for the result
// without holding a runtime worker. Cancelling the wait does not stop the
// call; its result is then dropped. The kit's run_blocking replaces this.

#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/async.h"

namespace vesk::server {

boost::asio::thread_pool& blocking_pool_stand_in();

template <class Call>
base::Async<std::invoke_result_t<Call&>> run_blocking(Call call) {
  using R = std::invoke_result_t<Call&>;
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  using Outcome = std::variant<Value, std::exception_ptr>;
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;
  auto channel = std::make_shared<Channel>(co_await boost::asio::this_coro::executor, 1);
  boost::asio::post(blocking_pool_stand_in(), [call = std::move(call), channel]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        call();
        channel->try_send(boost::system::error_code(), Outcome(std::in_place_index<0>));
      } else {
        channel->try_send(boost::system::error_code(), Outcome(std::in_place_index<0>, call()));
      }
    } catch (...) {
      channel->try_send(boost::system::error_code(), Outcome(std::in_place_index<1>, std::current_exception()));
    }
  });
  auto [error, outcome] = co_await channel->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (error) throw boost::system::system_error(error);
  if (outcome.index() == 1) std::rethrow_exception(std::get<1>(outcome));
  if constexpr (!std::is_void_v<R>) co_return std::move(std::get<0>(outcome));
}

}  // namespace vesk::server
