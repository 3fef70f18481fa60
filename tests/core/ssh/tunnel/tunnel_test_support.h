#pragma once
// Plain-socket peers for tunnel tests: a server that answers once the client
// has finished sending, a relay in front of the SSH server that can cut its
// connections and turn new ones away, and a blocking client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fs/unique_fd.h"

namespace vesk::test {

inline base::UniqueFd loopback_listener(std::uint16_t& port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd.get(), 64) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("listener failed");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A loopback port on which nothing listens.
inline std::uint16_t closed_port() {
  std::uint16_t port = 0;
  loopback_listener(port);
  return port;
}

inline base::UniqueFd connect_loopback(std::uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  // A test that goes wrong fails instead of hanging. Five answers of
  // megabytes through one SSH session come late on a loaded machine, so the
  // limit is far beyond any answer that is only slow.
  timeval limit{60, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

inline bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Everything up to the peer's end of data; nullopt on an error or time-out.
inline std::optional<std::string> read_to_end(int fd) {
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return out;
    if (n < 0) return std::nullopt;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Sends `payload`, closes the sending half and reads the whole answer: what
// a client of the echo server below gets back. nullopt when the connection
// was closed on it or failed.
inline std::optional<std::string> exchange(std::uint16_t port, const std::string& payload) {
  auto fd = connect_loopback(port);
  if (!fd || !send_all(fd.get(), payload) || ::shutdown(fd.get(), SHUT_WR) != 0) return std::nullopt;
  return read_to_end(fd.get());
}

// True when the connection is closed on the client without an answer.
inline bool closed_without_answer(std::uint16_t port) {
  auto fd = connect_loopback(port);
  if (!fd) return true;
  char byte = 0;
  return ::recv(fd.get(), &byte, 1, 0) <= 0;
}

// Hands each accepted connection to `handle` until the listener is shut
// down.
template <class Handle>
void accept_each(int listener, const std::atomic<bool>& stopping, Handle handle) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 || stopping) {
      if (fd >= 0) ::close(fd);
      return;
    }
    handle(fd);
  }
}

inline std::string payload_of(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 7 % 251);
  return out;
}

// Reads each connection to its end, then sends it all back and closes: an
// answer arrives only after the client closed its sending half.
class EchoAfterEndServer {
 public:
  EchoAfterEndServer() : listener_(loopback_listener(port_)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~EchoAfterEndServer() {
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
    for (auto& worker : workers_) worker.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    accept_each(listener_.get(), stopping_, [this](int fd) {
      workers_.emplace_back([fd] {
        base::UniqueFd owned(fd);
        timeval limit{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (auto all = read_to_end(fd)) send_all(fd, *all);
      });
    });
  }

  std::uint16_t port_ = 0;
  base::UniqueFd listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// Passes connections on to a target port. `cut` ends every connection it
// carries and turns new ones away (accepted, counted, closed) until
// `resume`. `freeze` stops carrying bytes on every connection, open or new,
// without closing any, as a server that was stopped; `thaw` goes on.
class CuttableRelay {
 public:
  explicit CuttableRelay(std::uint16_t target) : target_(target), listener_(loopback_listener(port_)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~CuttableRelay() {
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
    thaw();
    cut();
    for (auto& worker : workers_) worker.join();
  }
  std::uint16_t port() const { return port_; }
  int turned_away() const { return turned_away_; }

  void cut() {
    refusing_ = true;
    std::lock_guard lock(mutex_);
    for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
  }
  void resume() { refusing_ = false; }
  void freeze() { frozen_ = true; }
  void thaw() {
    std::lock_guard lock(mutex_);
    frozen_ = false;
    thawed_.notify_all();
  }

 private:
  void serve() {
    accept_each(listener_.get(), stopping_, [this](int fd) {
      auto upstream = refusing_ ? base::UniqueFd() : connect_loopback(target_);
      if (!upstream) {
        if (refusing_) ++turned_away_;
        ::close(fd);
        return;
      }
      const int up = upstream.release();
      {
        std::lock_guard lock(mutex_);
        live_.push_back(fd);
        live_.push_back(up);
      }
      workers_.emplace_back([this, fd, up] { carry(fd, up); });
    });
  }

  void carry(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    bool open = true;
    while (open) {
      if (frozen_) {
        std::unique_lock lock(mutex_);
        thawed_.wait(lock, [&] { return !frozen_; });
      }
      // A short wait, so a freeze holds within a moment.
      const int ready = ::poll(fds, 2, 20);
      if (ready < 0) break;
      if (ready == 0 || frozen_) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        open = n > 0 && send_all(fds[1 - i].fd, std::string(buffer, static_cast<std::size_t>(n)));
      }
    }
    std::lock_guard lock(mutex_);
    std::erase(live_, a);
    std::erase(live_, b);
    ::close(a);
    ::close(b);
  }

  std::uint16_t target_;
  std::uint16_t port_ = 0;
  base::UniqueFd listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> refusing_{false};
  std::atomic<int> turned_away_{0};
  std::atomic<bool> frozen_{false};
  std::mutex mutex_;
  std::condition_variable thawed_;
  std::vector<int> live_;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

}  // namespace vesk::test
