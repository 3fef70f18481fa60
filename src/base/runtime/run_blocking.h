#pragma once
// Running a blocking call from a task: the call goes to the blocking pool
// and the task waits for its result without holding a runtime worker.
// Cancelling the waiting task does not stop the call (a thread cannot be
// interrupted); its result is then dropped.

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "base/async/async.h"
#include "base/async/oneshot.h"
#include "base/runtime/blocking_pool.h"

namespace vesk::base {

// Runs `call` on `pool` and gives its result; an exception it throws is
// rethrown here.
template <class Call>
Async<std::invoke_result_t<Call&>> run_blocking(BlockingPool& pool, Call call) {
  using R = std::invoke_result_t<Call&>;
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  using Outcome = std::variant<Value, std::exception_ptr>;
  auto [sender, receiver] = oneshot_channel<Outcome>();
  pool.submit([call = std::optional<Call>(std::move(call)), sender = std::move(sender)]() mutable {
    std::optional<Outcome> outcome;
    try {
      if constexpr (std::is_void_v<R>) {
        (*call)();
        outcome.emplace(std::in_place_index<0>);
      } else {
        outcome.emplace(std::in_place_index<0>, (*call)());
      }
    } catch (...) {
      outcome.emplace(std::in_place_index<1>, std::current_exception());
    }
    // What the call captured goes before the waiter resumes, so the waiter
    // finds no copy of its state still held by a finished call.
    call.reset();
    sender.send(std::move(*outcome));
  });
  auto outcome = co_await receiver.recv();
  if (!outcome) throw std::runtime_error("the blocking pool stopped before running the call");
  if (outcome->index() == 1) std::rethrow_exception(std::get<1>(*outcome));
  if constexpr (!std::is_void_v<R>) co_return std::move(std::get<0>(*outcome));
}

// The same, on the pool serving the awaiting task's runtime.
template <class Call>
Async<std::invoke_result_t<Call&>> run_blocking(Call call) {
  BlockingPool& pool = blocking_pool_of(co_await boost::asio::this_coro::executor);
  co_return co_await run_blocking(pool, std::move(call));
}

}  // namespace vesk::base
