/*
 * Runs two awaitables as one parallel group on the awaiting coroutine's executor and returns the
 * index of the one that completed first.
 */
#include "base/async/race.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesk::base::detail {

Async<std::size_t> race_erased(Async<void> first, Async<void> second) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Deferred spawns start nothing by themselves; async_wait launches both.
  auto [order, first_error, second_error] =
      co_await boost::asio::experimental::make_parallel_group(
          boost::asio::co_spawn(executor, std::move(first), boost::asio::deferred),
          boost::asio::co_spawn(executor, std::move(second), boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  const std::size_t winner = order[0];
  // With order {1, 0} the winner is 1 and only second_error is looked at; the loser's exception,
  // often just the abort from its cancellation, is dropped.
  if (const std::exception_ptr& error = winner == 0 ? first_error : second_error) std::rethrow_exception(error);
  co_return winner;
}

}  // namespace vesk::base::detail
