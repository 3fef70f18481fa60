#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/async.h"
#include "base/async/task.h"
#include "core/ssh/ssh_session.h"

namespace vesk::core {

struct SshConnectionState;
struct SshChannelRecord;

// What went wrong on a channel, in the SSH library's words.
using SshChannelResult = std::expected<void, std::string>;

// One "direct-tcpip" channel of an SshConnection, used as a byte stream.
// One reader and one writer may use it at the same time. Dropping it closes
// the channel.
class SshChannel {
 public:
  SshChannel(std::shared_ptr<SshConnectionState> state, std::unique_ptr<SshChannelRecord> record) noexcept;
  SshChannel(SshChannel&&) noexcept;
  SshChannel& operator=(SshChannel&&) noexcept;
  ~SshChannel();

  // Bytes read into `buffer`; 0 once the peer has sent all its data.
  base::Async<std::expected<std::size_t, std::string>> read_some(std::span<char> buffer);
  // Writes all of `data`, waiting for the peer's window as needed.
  base::Async<SshChannelResult> write_all(std::span<const char> data);
  // Tells the peer that nothing more will be written.
  SshChannelResult send_eof();

 private:
  std::shared_ptr<SshConnectionState> state_;
  std::unique_ptr<SshChannelRecord> record_;
};

// An authenticated SSH session shared by many tasks. A pump task of its own
// reads what the server sends and flushes what is queued; every call into
// the SSH library on this session happens under one short-held mutex, so
// channels can be used from any task. Dropping it stops the pump and ends
// its channels; the session is disconnected once the last of them is gone.
class SshConnection {
 public:
  // The pump also sends a keepalive after each `keepalive` of silence from
  // the server, and ends the session when a fourth would be due with the
  // three before it unanswered.
  static std::shared_ptr<SshConnection> start(SshClientSession session, const boost::asio::any_io_executor& executor,
                                              std::chrono::steady_clock::duration keepalive = std::chrono::seconds(30));

  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;
  ~SshConnection();

  // True once the server connection has ended.
  bool is_closed() const;

  // Opens a "direct-tcpip" channel to `host`:`port` announced as coming from
  // `originator`:`originator_port`. Unbounded: callers put their own limit
  // around it. The error is the SSH library's description.
  base::Async<std::expected<SshChannel, std::string>> open_direct_tcpip(std::string host, std::uint16_t port,
                                                                        std::string originator,
                                                                        std::uint16_t originator_port);

  explicit SshConnection(std::shared_ptr<SshConnectionState> state);

 private:
  std::shared_ptr<SshConnectionState> state_;
  base::AbortOnDrop<void> pump_;
};

}  // namespace vesk::core
