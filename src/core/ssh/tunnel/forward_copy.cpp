/*
 * Relays bytes between a local socket and an SSH channel with one coroutine per direction, run
 * together as a group. Each loop finishes writing a chunk before it reads the next, so a slow
 * receiver holds back the sender. A clean end returns and leaves the other direction running; a
 * failure throws, and the exception makes the group cancel the other.
 */
#include "core/ssh/tunnel/forward_copy.h"

#include <stdexcept>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

namespace vesk::core {

namespace asio = boost::asio;
using LocalSocket = asio::generic::stream_protocol::socket;

namespace {

constexpr std::size_t copy_buffer_size = 8 * 1024;

base::Async<void> local_to_channel(LocalSocket& local, SshChannel& channel) {
  std::vector<char> buffer(copy_buffer_size);
  for (;;) {
    boost::system::error_code error;
    const std::size_t read =
        co_await local.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    // End of data arrives as an error code, so it has to be told apart from real failures before
    // the throw below.
    if (error == asio::error::eof) {
      if (auto sent = channel.send_eof(); !sent) throw std::runtime_error(sent.error());
      co_return;
    }
    if (error) throw boost::system::system_error(error);
    auto written = co_await channel.write_all(std::span<const char>(buffer.data(), read));
    if (!written) throw std::runtime_error(written.error());
  }
}

base::Async<void> channel_to_local(LocalSocket& local, SshChannel& channel) {
  std::vector<char> buffer(copy_buffer_size);
  for (;;) {
    auto read = co_await channel.read_some(buffer);
    if (!read) throw std::runtime_error(read.error());
    if (*read == 0) {
      // Only the sending half is shut, so the client can still send what it has left.
      local.shutdown(asio::socket_base::shutdown_send);
      co_return;
    }
    co_await asio::async_write(local, asio::buffer(buffer.data(), *read), asio::use_awaitable);
  }
}

}  // namespace

// Both coroutines borrow `local` and `channel` from this frame, which outlives them because the
// group's wait completes only after both have finished.
base::Async<void> copy_both_ways(LocalSocket local, SshChannel channel) {
  const auto executor = co_await asio::this_coro::executor;
  // Both ways run in this task; the first to fail cancels the other.
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, local_to_channel(local, channel), asio::deferred),
      asio::co_spawn(executor, channel_to_local(local, channel), asio::deferred));
  co_await group.async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
}

}  // namespace vesk::core
