#include "base/process/child_exit.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace vesk::base {

namespace {

namespace asio = boost::asio;

// A pidfd turns readable when the process ends; the runtime watches it like
// a socket. Called through syscall(): glibc 2.36 declares pidfd_open without
// C linkage for C++ callers.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

Async<void> await_readable(asio::posix::stream_descriptor& watch) {
  boost::system::error_code ec;
  co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

}  // namespace

Async<std::expected<ExitStatus, std::error_code>> wait_for_exit(ChildProcess& child) {
  if (child.pid() < 0) co_return std::unexpected(std::make_error_code(std::errc::no_child_process));
  const int pidfd = open_pidfd(child.pid());
  if (pidfd < 0) co_return std::unexpected(std::error_code(errno, std::system_category()));
  asio::posix::stream_descriptor watch(co_await asio::this_coro::executor, pidfd);
  co_await await_readable(watch);
  // Reaped by someone else meanwhile (a try_wait on another path): the
  // child object then reports no_child_process.
  co_return child.wait();
}

Async<std::expected<ExitStatus, std::error_code>> wait_for_end_unreaped(ChildProcess& child) {
  if (child.pid() < 0) co_return std::unexpected(std::make_error_code(std::errc::no_child_process));
  const int pidfd = open_pidfd(child.pid());
  if (pidfd < 0) co_return std::unexpected(std::error_code(errno, std::system_category()));
  asio::posix::stream_descriptor watch(co_await asio::this_coro::executor, pidfd);
  co_await await_readable(watch);
  siginfo_t info{};
  int rc;
  while ((rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(watch.native_handle()), &info,
                        WEXITED | WNOWAIT)) < 0 &&
         errno == EINTR) {
  }
  if (rc < 0) co_return std::unexpected(std::error_code(errno, std::system_category()));
  if (info.si_code == CLD_EXITED) co_return ExitStatus{info.si_status, 0};
  co_return ExitStatus{-1, info.si_status};
}

}  // namespace vesk::base
