#include "core/driver/fd_waiter.h"

#include <poll.h>

#include <optional>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesk::core::driver_detail {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

namespace {

base::Async<std::error_code> wait_on(Descriptor& descriptor, FdWait what) {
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
  co_return order[0] == 0 ? read_error : write_error;
}

// A large answer comes in faster than the library reads it (libpq takes 16 KiB
// a call): asking the descriptor itself whether more is there spares a trip
// through the reactor, and the hand-over to another worker, for every chunk.
bool readable_now(int fd) {
  pollfd ask{.fd = fd, .events = POLLIN, .revents = 0};
  return ::poll(&ask, 1, 0) == 1 && (ask.revents & POLLIN) != 0;
}

}  // namespace

struct FdWaiter::State {
  explicit State(asio::any_io_executor executor) : descriptor(executor) {}
  ~State() { forget(); }
  void forget() {
    if (descriptor.is_open()) descriptor.release();
  }
  Descriptor descriptor;
};

FdWaiter::FdWaiter(asio::any_io_executor executor) : state_(std::make_unique<State>(std::move(executor))) {}
FdWaiter::FdWaiter(FdWaiter&&) noexcept = default;
FdWaiter& FdWaiter::operator=(FdWaiter&&) noexcept = default;
FdWaiter::~FdWaiter() = default;

void FdWaiter::watch(int fd) {
  state_->forget();
  state_->descriptor.assign(fd);
}

void FdWaiter::forget() { state_->forget(); }

base::Async<std::error_code> FdWaiter::wait(FdWait what) {
  if (!state_->descriptor.is_open()) co_return std::make_error_code(std::errc::bad_file_descriptor);
  if (what == FdWait::Read && readable_now(state_->descriptor.native_handle())) {
    // Still step aside once: what waits on this executor (a limit's cancel
    // among it) runs before the read goes on, so a long answer cannot starve
    // it. A continuation is kept on this thread, with no other worker woken.
    co_await boost::asio::defer(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    const auto cancel = co_await boost::asio::this_coro::cancellation_state;
    if (cancel.cancelled() == boost::asio::cancellation_type::none) co_return std::error_code();
  }
  co_return co_await wait_on(state_->descriptor, what);
}

base::Async<std::error_code> FdWaiter::wait_once(int fd, FdWait what) {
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

}  // namespace vesk::core::driver_detail
