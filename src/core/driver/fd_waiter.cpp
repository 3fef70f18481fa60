/*
 * Lets a coroutine wait until a descriptor owned elsewhere can be read or written, by lending it
 * to an asio descriptor and taking it back without closing it. `watch` keeps the loan over many
 * `wait` calls, while `wait_once` borrows for a single wait. The two socket probes at the end work
 * on a bare descriptor and never block.
 */
#include "core/driver/fd_waiter.h"

#include <cerrno>
#include <optional>
#include <tuple>

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesk::core::driver_detail {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

namespace {

base::Async<std::error_code> wait_on(Descriptor& descriptor, FdWait what) {
  // With this token a failed or cancelled wait returns its error code as a value instead of
  // throwing.
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  if (what == FdWait::Read) {
    auto [error] = co_await descriptor.async_wait(Descriptor::wait_read, token);
    co_return error;
  }
  if (what == FdWait::Write) {
    auto [error] = co_await descriptor.async_wait(Descriptor::wait_write, token);
    co_return error;
  }
  // Either direction: the first wait to finish cancels the other.
  auto [order, read_error, write_error] =
      co_await asio::experimental::make_parallel_group(descriptor.async_wait(Descriptor::wait_read, asio::deferred),
                                                       descriptor.async_wait(Descriptor::wait_write, asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // `order[0]` is the index of the wait that finished first, 0 being the read; the other one's
  // code is dropped.
  co_return order[0] == 0 ? read_error : write_error;
}

}  // namespace

struct FdWaiter::State {
  explicit State(asio::any_io_executor executor) : descriptor(executor) {}
  ~State() { forget(); }
  void forget() {
    // Released, not closed: the asio descriptor would otherwise close the borrowed fd when
    // destroyed.
    if (descriptor.is_open()) descriptor.release();
  }
  Descriptor descriptor;
};

FdWaiter::FdWaiter(asio::any_io_executor executor) : state_(std::make_unique<State>(std::move(executor))) {}
FdWaiter::FdWaiter(FdWaiter&&) noexcept = default;
FdWaiter& FdWaiter::operator=(FdWaiter&&) noexcept = default;
FdWaiter::~FdWaiter() = default;

void FdWaiter::watch(int fd) {
  // Assigning to a descriptor that is already open is an error, so the former fd is let go first.
  state_->forget();
  state_->descriptor.assign(fd);
}

void FdWaiter::forget() { state_->forget(); }

base::Async<std::error_code> FdWaiter::wait(FdWait what) {
  if (!state_->descriptor.is_open()) co_return std::make_error_code(std::errc::bad_file_descriptor);
  co_return co_await wait_on(state_->descriptor, what);
}

base::Async<std::error_code> FdWaiter::wait_once(int fd, FdWait what) {
  // This also ends an earlier `watch`; afterwards `wait` gives bad_file_descriptor until `watch`
  // is called again.
  state_->forget();
  boost::system::error_code assigned;
  state_->descriptor.assign(fd, assigned);
  if (assigned) co_return std::error_code(assigned.value(), std::system_category());
  // Released on every way out, the cancelled one included.
  struct Release {
    State& state;
    ~Release() { state.forget(); }
  } release{*state_};
  co_return co_await wait_on(state_->descriptor, what);
}

bool socket_quiet(int fd) {
  if (fd < 0) return false;
  pollfd polled{.fd = fd, .events = POLLIN | POLLRDHUP, .revents = 0};
  int ready = 0;
  do {
    ready = ::poll(&polled, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // Quiet means that nothing is pending: incoming data, a hang-up, a socket error and a failed
  // poll all count as not quiet.
  return ready == 0;
}

bool socket_closed_by_peer(int fd) {
  if (fd < 0 || socket_quiet(fd)) return false;
  char byte = 0;
  ssize_t got = 0;
  do {
    // Peeking leaves the byte for the real reader. Zero bytes means the peer ended the stream;
    // while unread data is pending the answer is false, even if the peer has closed behind it.
    got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return true;
  return got < 0 && (errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN || errno == ETIMEDOUT);
}

}  // namespace vesk::core::driver_detail
