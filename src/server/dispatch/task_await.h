#pragma once
// Moving a method's work off the request task. Work started here runs to
// its end even when the request is dropped (its session ended): only the
// wait goes, and the work's result is discarded.

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/async/async.h"
#include "base/async/task.h"
#include "base/runtime/run_blocking.h"
#include "server/dispatch/method_result.h"

namespace vesk::server {

inline constexpr std::string_view request_failed_message = "The request failed unexpectedly";

// Runs `work` as a task of its own on the request's runtime and gives its
// result; a task that throws or is aborted answers kind "other", "The
// request failed unexpectedly". `work` must own everything it uses.
inline base::Async<MethodResult> spawn_and_await(base::Async<MethodResult> work) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Dropping the handle (a dropped request) detaches the task.
  base::JoinHandle<MethodResult> task = base::spawn(executor, std::move(work));
  base::JoinResult<MethodResult> joined = co_await std::move(task).join();
  if (!joined) co_return std::unexpected(ErrorDto::make("other", std::string(request_failed_message)));
  co_return std::move(*joined);
}

// The same for work that must end with its request: dropping the wait (the
// asker's socket closed, the app stopping) aborts the work too.
inline base::Async<MethodResult> spawn_owned_and_await(base::Async<MethodResult> work) {
  auto executor = co_await boost::asio::this_coro::executor;
  base::AbortOnDrop<MethodResult> task(base::spawn(executor, std::move(work)));
  base::JoinResult<MethodResult> joined = co_await std::move(task).join();
  if (!joined) co_return std::unexpected(ErrorDto::make("other", std::string(request_failed_message)));
  co_return std::move(*joined);
}

// Runs `call` (a plain function giving a MethodResult) on the blocking pool;
// a call that throws answers kind "other" with `failure_message`.
template <class Call>
base::Async<MethodResult> run_blocking_and_await(Call call, std::string failure_message) {
  // The call's own failure is caught where it runs, so that an abort of the
  // waiting request still unwinds it as an abort.
  auto guarded = [call = std::move(call)]() mutable -> std::optional<MethodResult> {
    try {
      return call();
    } catch (...) {
      return std::nullopt;
    }
  };
  std::optional<MethodResult> outcome = co_await base::run_blocking(std::move(guarded));
  if (!outcome) co_return std::unexpected(ErrorDto::make("other", std::move(failure_message)));
  co_return std::move(*outcome);
}

}  // namespace vesk::server
