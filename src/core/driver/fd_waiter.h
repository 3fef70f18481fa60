#pragma once
// Waiting for a socket that a C client library owns to become ready. The
// library keeps ownership of the descriptor: it is registered with the
// reactor while we wait on it and never closed here.

#include <memory>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/async.h"

namespace vesk::core::driver_detail {

enum class FdWait { Read, Write, ReadOrWrite };

class FdWaiter {
 public:
  explicit FdWaiter(boost::asio::any_io_executor executor);
  FdWaiter(FdWaiter&&) noexcept;
  FdWaiter& operator=(FdWaiter&&) noexcept;
  ~FdWaiter();

  // Registers `fd` for later waits (a descriptor that stays the same for the
  // connection's life).
  void watch(int fd);
  // Gives the descriptor back to its owner without closing it.
  void forget();

  // Completes when the watched descriptor is ready (or its wait failed).
  base::Async<std::error_code> wait(FdWait what);

  // A one-off wait on a descriptor that the library may replace between
  // waits (during connect, libpq and Connector/C may close a socket and open
  // another that reuses the number; a registration kept across that would
  // wait on a dead socket for ever).
  base::Async<std::error_code> wait_once(int fd, FdWait what);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Nothing to read on `fd` and no hang-up or error on it, asked without
// waiting. A server that ends an idle session shows it here at once: its
// closing message or the end of the stream makes the socket readable.
bool socket_quiet(int fd);
// Whether the peer ended the stream or reset it, seen without reading
// anything it sent: false while nothing came or data waits to be read.
bool socket_closed_by_peer(int fd);

}  // namespace vesk::core::driver_detail
