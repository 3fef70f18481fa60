/*
 * Relays TCP connections from loopback clients to one target port and ends chosen ones with a
 * reset. One acceptor thread pairs each client with a server connection of its own and starts a
 * relay thread, which scans the client's bytes for the COMMIT to cut. The mutex guards the
 * descriptor lists; the mode, the cut count and the stop flag are atomics shared with the test's
 * thread. A relay takes its pair out of `open_fds` before it closes them, so a shutdown made under
 * the mutex cannot hit a descriptor number already reused.
 */
#include "support/cut_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::test {

namespace {

// Closes with a reset instead of an orderly end of stream.
void reset(int fd) {
  // Lingering switched on with a time of zero makes close drop unsent data and send RST instead of
  // FIN.
  const linger abrupt{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  ::close(fd);
}

// A send may take only part of the bytes, so the loop drops what was taken and goes on.
// MSG_NOSIGNAL turns a vanished peer into a false result; without it SIGPIPE could end the whole
// test binary.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct CutProxy::Impl {
  std::uint16_t target = 0;
  int listener = -1;
  std::uint16_t port = 0;
  // A COMMIT cut goes back to None when a relay takes it; ResetOnAccept stays until the test sets
  // another mode.
  std::atomic<Cut> mode{Cut::None};
  std::atomic<int> cuts{0};
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::condition_variable forgotten;
  std::vector<std::thread> relays;
  // Both ends of a pair are added under one lock and erased under one lock, so even indexes are
  // clients. `reset_open` depends on that.
  std::vector<int> open_fds;   // client, server, client, server ...
  std::vector<int> resetting;  // clients `reset_open` ends

  void accept_clients() {
    while (!stopping) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // This comes before the target is dialled, so the server sees nothing of such a client.
      if (mode.load() == Cut::ResetOnAccept) {
        ++cuts;
        reset(client);
        continue;
      }
      const int server = connect_loopback(target);
      // A target that cannot be reached also resets the client, but does not count as a cut.
      if (server < 0) {
        reset(client);
        continue;
      }
      // The new relay cannot forget its pair before both descriptors are listed, as `forget` needs
      // this same lock.
      const std::lock_guard lock(mutex);
      open_fds.push_back(client);
      open_fds.push_back(server);
      relays.emplace_back([this, client, server] { relay(client, server); });
    }
  }

  // The COMMIT cut to make for this chunk from the client, if it is due:
  // taken once, by the first connection that sends one after an INSERT.
  Cut commit_cut(std::string_view chunk, bool& saw_insert) {
    const std::size_t insert = chunk.find("INSERT INTO");
    const std::size_t commit = chunk.rfind("COMMIT");
    // A missing INSERT is npos, the largest value, so `insert < commit` is then false. "INSERT
    // INTO t ...; COMMIT" is due at once; "COMMIT; INSERT INTO t" has 8 against 0 and is due only
    // if an earlier chunk held an INSERT.
    const bool due = commit != std::string_view::npos && (saw_insert || insert < commit);
    if (insert != std::string_view::npos) saw_insert = true;
    if (!due) return Cut::None;
    Cut wanted = mode.load();
    while (wanted == Cut::CommitLost || wanted == Cut::CommitAnswerLost) {
      // Several relays may get here together, and only the one that swaps the mode to None makes
      // the cut. A failed exchange reloads `wanted`, so a loser sees None and leaves; the weak
      // form may also fail for no reason, hence the loop.
      if (mode.compare_exchange_weak(wanted, Cut::None)) {
        ++cuts;
        return wanted;
      }
    }
    return Cut::None;
  }

  void relay(int client, int server) {
    bool saw_insert = false;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      // The wait has no time limit. The destructor ends it by shutting the sockets down, and
      // `stopping` is tested right after.
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (stopping) break;
      if (fds[0].revents != 0) {
        const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
          // A read of nothing may be the client's own end or the SHUT_RD of `reset_open`; only the
          // latter is answered with resets.
          if (!being_reset(client)) break;
          forget(client, server);
          reset(client);
          reset(server);
          return;
        }
        const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        const Cut cut = commit_cut(chunk, saw_insert);
        // Returning before the write is what loses the COMMIT, along with anything else in the
        // same chunk.
        if (cut == Cut::CommitLost) {
          forget(client, server);
          reset(client);
          reset(server);
          return;
        }
        if (!write_all(server, chunk)) break;
        if (cut == Cut::CommitAnswerLost) {
          forget(client, server);
          reset(client);
          // The server reads the COMMIT before the end of the stream; its
          // answer is read and dropped so that the close stays orderly.
          ::shutdown(server, SHUT_WR);
          while (::recv(server, buffer.data(), buffer.size(), 0) > 0) {
          }
          ::close(server);
          return;
        }
      }
      if (fds[1].revents != 0) {
        const ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (!write_all(client, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
      }
    }
    forget(client, server);
    ::close(client);
    ::close(server);
  }

  bool being_reset(int client) {
    // `reset_open` holds this mutex while it fills the list and shuts the sockets down, so a relay
    // woken by it sees the whole list.
    const std::lock_guard lock(mutex);
    return std::ranges::find(resetting, client) != resetting.end();
  }

  void forget(int client, int server) {
    {
      const std::lock_guard lock(mutex);
      std::erase(open_fds, client);
      std::erase(open_fds, server);
    }
    forgotten.notify_all();
  }
};

CutProxy::CutProxy(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->target = port;
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Port 0 lets the kernel choose a free port, and getsockname reads back which. The socket
  // listens before the constructor returns, so clients may connect at once.
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(impl_->listener, 64) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cut proxy: listen");
  }
  impl_->port = ntohs(address.sin_port);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_clients(); });
}

// The order matters: the flag is set, the shutdown wakes accept, and the acceptor is joined before
// the relays are woken and joined. The mutex is released before those joins because ending relays
// take it in `forget`.
CutProxy::~CutProxy() {
  impl_->stopping = true;
  ::shutdown(impl_->listener, SHUT_RDWR);
  impl_->acceptor.join();
  {
    const std::lock_guard lock(impl_->mutex);
    for (const int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  // No relay is added once the acceptor has ended.
  for (auto& relay : impl_->relays) relay.join();
  ::close(impl_->listener);
}

std::uint16_t CutProxy::port() const { return impl_->port; }

void CutProxy::cut(Cut cut) { impl_->mode = cut; }

int CutProxy::cuts() const { return impl_->cuts; }

void CutProxy::reset_open() {
  std::unique_lock lock(impl_->mutex);
  impl_->resetting.clear();
  // Takes the clients only: `open_fds` of {5, 6, 9, 10} gives {5, 9}.
  for (std::size_t i = 0; i + 1 < impl_->open_fds.size(); i += 2) impl_->resetting.push_back(impl_->open_fds[i]);
  // Each relay wakes to an end of its client's input, sees it is being
  // reset and closes both sides with a reset.
  for (const int client : impl_->resetting) ::shutdown(client, SHUT_RD);
  // Waiting releases the mutex, which the relays need in `being_reset` and `forget` to make
  // progress. With no open connection it returns at once.
  impl_->forgotten.wait(lock, [&] {
    return std::ranges::none_of(impl_->resetting,
                                [&](int fd) { return std::ranges::find(impl_->open_fds, fd) != impl_->open_fds.end(); });
  });
  // Descriptor numbers are reused, so one left here could make a later client's ordinary end look
  // like a reset.
  impl_->resetting.clear();
}

}  // namespace vesk::test
