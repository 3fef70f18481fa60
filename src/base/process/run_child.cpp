#include "base/process/run_child.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <optional>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/race.h"
#include "base/async/sleep.h"

namespace vesk::base {

namespace {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;
using namespace asio::experimental::awaitable_operators;

struct StreamText {
  std::string text;
  bool failed = false;
};

// Called through syscall(): glibc 2.36 declares pidfd_open without C linkage
// for C++ callers.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::unexpected<ChildRunError> run_error(ChildRunError::Kind kind, std::error_code code = {}) {
  return std::unexpected(ChildRunError{kind, code});
}

void rethrow_if_cancelled(const boost::system::error_code& ec) {
  // Cancellation must unwind the run (and kill the child), not pass for a
  // stream that merely failed.
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

// A reader past its limit records which and throws, so the other reader is
// cancelled too; that one's cancellation may be what reaches the waiter.
struct StreamTooLarge {
  bool on_stderr;
  std::size_t limit;
};

Async<StreamText> read_to_end(stream_descriptor& stream, std::size_t limit, bool is_stderr,
                              std::optional<StreamTooLarge>& over) {
  StreamText result;
  if (!stream.is_open()) co_return result;
  std::array<char, 16384> buffer;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await stream.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (n > limit - result.text.size()) {
      if (!over) over = StreamTooLarge{is_stderr, limit};
      throw boost::system::system_error(asio::error::message_size);
    }
    result.text.append(buffer.data(), n);
    if (ec == asio::error::eof) break;
    rethrow_if_cancelled(ec);
    if (ec) {
      result.failed = true;
      break;
    }
  }
  co_return result;
}

Async<ChildRunResult> collect(ChildProcess& child, stream_descriptor& out, stream_descriptor& err,
                              stream_descriptor& exit_watch, ChildOutputLimits limits) {
  StreamText out_text;
  StreamText err_text;
  std::optional<StreamTooLarge> over;
  try {
    std::tie(out_text, err_text) =
        co_await (read_to_end(out, limits.out, false, over) && read_to_end(err, limits.err, true, over));
  } catch (...) {
    if (!over) throw;
  }
  if (over) {
    // The child is killed and reaped as the caller's handle goes.
    ChildRunError error{ChildRunError::Kind::TooLarge, {}};
    error.on_stderr = over->on_stderr;
    error.limit = over->limit;
    co_return std::unexpected(error);
  }
  // Both streams can end before the child does (it closed them, or handed
  // them to nobody); the exit is awaited on its own.
  boost::system::error_code ec;
  co_await exit_watch.async_wait(stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  rethrow_if_cancelled(ec);
  if (ec) co_return run_error(ChildRunError::Kind::Wait, ec);
  auto status = child.wait();
  if (!status) co_return run_error(ChildRunError::Kind::Wait, status.error());
  co_return ChildRunOutput{*status, std::move(out_text.text), std::move(err_text.text), out_text.failed,
                           err_text.failed};
}

}  // namespace

Async<ChildRunResult> run_child(ChildCommand command, std::chrono::steady_clock::duration limit,
                                ChildOutputLimits output_limits) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto executor = co_await asio::this_coro::executor;
  auto child = ChildProcess::spawn(command);
  if (!child) co_return run_error(ChildRunError::Kind::Start, child.error());

  // A pidfd turns readable when the child ends, so the runtime can watch for
  // the end without a thread blocked in waitpid or a SIGCHLD handler.
  const int pidfd = open_pidfd(child->pid());
  if (pidfd < 0) co_return run_error(ChildRunError::Kind::Wait, std::error_code(errno, std::system_category()));
  stream_descriptor exit_watch(executor, pidfd);
  stream_descriptor out(executor);
  stream_descriptor err(executor);
  if (auto fd = child->take_stdout()) out.assign(fd.release());
  if (auto fd = child->take_stderr()) err.assign(fd.release());

  auto outcome = co_await race(collect(*child, out, err, exit_watch, output_limits), sleep_until(deadline));
  // On the deadline the child is killed and reaped as `child` goes.
  if (outcome.index() == 1) co_return run_error(ChildRunError::Kind::Deadline);
  co_return std::get<0>(std::move(outcome));
}

ChildRunResult run_child_blocking(ChildCommand command, std::chrono::steady_clock::duration limit,
                                  ChildOutputLimits output_limits) {
  asio::io_context context(1);
  std::optional<ChildRunResult> result;
  std::exception_ptr failure;
  asio::co_spawn(context, run_child(std::move(command), limit, output_limits),
                 [&](std::exception_ptr error, ChildRunResult value) {
                   if (error) {
                     failure = error;
                   } else {
                     result.emplace(std::move(value));
                   }
                 });
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace vesk::base
