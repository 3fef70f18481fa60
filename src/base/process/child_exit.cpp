#include "base/process/child_exit.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesk::base {

Async<std::expected<ExitStatus, std::error_code>> wait_for_exit(ChildProcess& child) {
  namespace asio = boost::asio;
  if (child.pid() < 0) co_return std::unexpected(std::make_error_code(std::errc::no_child_process));
  // A pidfd turns readable when the process ends; the runtime watches it like
  // a socket. Called through syscall(): glibc 2.36 declares pidfd_open
  // without C linkage for C++ callers.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
  if (pidfd < 0) co_return std::unexpected(std::error_code(errno, std::system_category()));
  asio::posix::stream_descriptor watch(co_await asio::this_coro::executor, pidfd);
  boost::system::error_code ec;
  co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  // Reaped by someone else meanwhile (a try_wait on another path): the
  // child object then reports no_child_process.
  co_return child.wait();
}

}  // namespace vesk::base
