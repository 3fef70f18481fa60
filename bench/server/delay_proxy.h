#pragma once
// A loopback relay that holds every chunk a fixed time in each direction, as
// a far network does, and counts the round trips its connections make: one
// each time a client sends after the server last spoke on that connection
// (or sends first). With the delay far above the machine's own times, a
// wait's time over the round trip is the round trips it waited through;
// the count adds up those of every connection, parallel ones included.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

namespace vesk::bench {

class DelayProxy {
 public:
  using Clock = std::chrono::steady_clock;

  DelayProxy(std::uint16_t target, std::chrono::milliseconds one_way) : target_(target), delay_(one_way) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("delay proxy: listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_clients(); });
  }
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;
  ~DelayProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (auto& link : links_) link->stop();
    }
    for (auto& link : links_) link->join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  std::chrono::milliseconds round_trip() const { return delay_ * 2; }
  // Round trips counted since the last call.
  std::uint64_t take_round_trips() { return round_trips_.exchange(0); }
  // Connections opened through the relay since the last call.
  std::uint64_t take_connections() { return connections_.exchange(0); }

  // From now on, on each connection, the round trips from the client's send
  // that holds `from` to its send that holds `to` (a lock's statement and
  // its release: the round trips the lock was held through).
  void watch(std::string from, std::string to) {
    std::lock_guard lock(mutex_);
    watch_from_ = std::move(from);
    watch_to_ = std::move(to);
  }
  // The last span `watch` saw end, once; none when none ended since.
  std::optional<std::uint64_t> take_watched() {
    std::lock_guard lock(mutex_);
    return std::exchange(watched_, std::nullopt);
  }

 private:
  // One direction of one connection: chunks read, each sent on once it is
  // `delay` old.
  struct Pipe {
    struct Chunk {
      Clock::time_point due;
      std::string bytes;
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Chunk> chunks;
    bool closed = false;
  };

  struct Link {
    int client = -1;
    int server = -1;
    Pipe up, down;  // up: client to server
    std::vector<std::thread> threads;
    // Who spoke last on the connection: true while the client does.
    std::atomic<bool> client_spoke_last{false};
    std::uint64_t client_turns = 0;  // read by the client's reader only
    std::optional<std::uint64_t> watched_since;

    void stop() {
      ::shutdown(client, SHUT_RDWR);
      ::shutdown(server, SHUT_RDWR);
      for (Pipe* pipe : {&up, &down}) {
        std::lock_guard lock(pipe->mutex);
        pipe->closed = true;
        pipe->ready.notify_all();
      }
    }
    void join() {
      for (auto& thread : threads) thread.join();
      ::close(client);
      ::close(server);
    }
  };

  void accept_clients() {
    while (!stopping_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(target_);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      const int on = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      auto link = std::make_unique<Link>();
      link->client = client;
      link->server = server;
      Link* l = link.get();
      l->threads.emplace_back([this, l] { read_into(l->client, l->up, l, true); });
      l->threads.emplace_back([this, l] { write_from(l->server, l->up); });
      l->threads.emplace_back([this, l] { read_into(l->server, l->down, l, false); });
      l->threads.emplace_back([this, l] { write_from(l->client, l->down); });
      std::lock_guard lock(mutex_);
      links_.push_back(std::move(link));
      ++connections_;
    }
  }

  void read_into(int fd, Pipe& pipe, Link* link, bool from_client) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      if (from_client) {
        if (!link->client_spoke_last.exchange(true)) {
          ++round_trips_;
          ++link->client_turns;
          if (log_turns_) log_turn(*link, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
        note_watched(*link, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      } else {
        link->client_spoke_last = false;
      }
      std::lock_guard lock(pipe.mutex);
      pipe.chunks.push_back({Clock::now() + delay_, std::string(buffer.data(), static_cast<std::size_t>(n))});
      pipe.ready.notify_all();
    }
    std::lock_guard lock(pipe.mutex);
    pipe.closed = true;
    pipe.ready.notify_all();
  }

  // With VESK_BENCH_PROXY_LOG set, each round trip's first bytes go to
  // standard error, printable ones only: where a wait's round trips go.
  void log_turn(const Link& link, std::string_view bytes) {
    std::string shown;
    for (const char c : bytes.substr(0, 3000)) {
      if (c >= ' ' && c <= '~') shown += c;
    }
    if (shown.empty()) {
      static constexpr char digits[] = "0123456789abcdef";
      for (const char c : bytes.substr(0, 16)) {
        shown += digits[static_cast<unsigned char>(c) >> 4];
        shown += digits[static_cast<unsigned char>(c) & 15];
      }
    }
    std::lock_guard lock(mutex_);
    std::size_t index = 0;
    while (index < links_.size() && links_[index].get() != &link) ++index;
    // The time of each turn shows what the server spent between them.
    const double at = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
    std::fprintf(stderr, "[relay %zu %.1f ms] %.1500s\n", index, at, shown.c_str());
  }

  void note_watched(Link& link, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (watch_from_.empty()) return;
    // The release is looked for first: its words may hold the lock's
    // ("UNLOCK TABLES").
    if (link.watched_since && bytes.find(watch_to_) != std::string_view::npos) {
      watched_ = link.client_turns - *link.watched_since;
      link.watched_since.reset();
    } else if (bytes.find(watch_from_) != std::string_view::npos) {
      link.watched_since = link.client_turns;
    }
  }

  void write_from(int fd, Pipe& pipe) {
    for (;;) {
      Pipe::Chunk chunk;
      {
        std::unique_lock lock(pipe.mutex);
        pipe.ready.wait(lock, [&] { return !pipe.chunks.empty() || pipe.closed; });
        if (pipe.chunks.empty()) break;
        const Clock::time_point due = pipe.chunks.front().due;
        if (Clock::now() < due) {
          pipe.ready.wait_until(lock, due);
          continue;
        }
        chunk = std::move(pipe.chunks.front());
        pipe.chunks.pop_front();
      }
      std::size_t sent = 0;
      while (sent < chunk.bytes.size()) {
        const ssize_t n = ::send(fd, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    }
    ::shutdown(fd, SHUT_WR);
  }

  std::uint16_t target_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> round_trips_{0};
  std::atomic<std::uint64_t> connections_{0};
  const bool log_turns_ = std::getenv("VESK_BENCH_PROXY_LOG") != nullptr;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Link>> links_;
  std::string watch_from_, watch_to_;
  std::optional<std::uint64_t> watched_;
};

}  // namespace vesk::bench
