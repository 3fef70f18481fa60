#pragma once
// A plain TCP connection to a local server for tests that must write bytes
// no well-behaved client would (half a request, a request and a frame in
// one packet) or must not read at all.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::test {

class RawConnection {
 public:
  // Connects to 127.0.0.1:port; throws when that fails.
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Writes all of `bytes` in one call where the kernel takes them at once.
  void send(std::string_view bytes);

  // Reads until `marker` has arrived; everything received so far, or none
  // when the peer closed or `limit` passed first.
  std::optional<std::string> read_until(std::string_view marker,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Reads until the peer closes (end of stream or reset); what was
  // received, or none when `limit` passed first.
  std::optional<std::string> read_until_closed(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // One read of whatever arrives within `limit`; false when the peer closed
  // or nothing came.
  bool read_more(std::chrono::milliseconds limit = std::chrono::seconds(10)) { return read_some(limit); }

  // Bytes received beyond what read_until gave.
  const std::string& pending() const { return received_; }
  void drop_pending(std::size_t n) { received_.erase(0, n); }

 private:
  // One read of whatever is there, waiting up to `limit`: false on close or
  // when nothing came in time (`closed_` tells which).
  bool read_some(std::chrono::milliseconds limit);

  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

}  // namespace vesk::test
