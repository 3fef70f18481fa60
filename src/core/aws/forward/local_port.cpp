/*
 * Picks the local port for a forward and keeps it reserved for as long as its PortReservation
 * lives. A port has to pass two checks: the process-wide list, which knows the ports of this
 * process's forwards before anything is bound, and a short trial listen, which finds listeners of
 * other programs. A wanted port is reserved first and probed second; a system-picked one is probed
 * first, since its number is not known earlier. On success the reservation moves out with the
 * choice, and dropping it frees the port for the next forward.
 */
#include "core/aws/forward/local_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs/unique_fd.h"
#include "core/aws/forward/port_listener.h"

namespace vesk::core {

namespace {

constexpr int kSystemPortTries = 64;

// `mutex` guards `ports`, which holds each port at most once because reserve_local_port refuses
// duplicates.
struct ReservedPorts {
  std::mutex mutex;
  std::vector<std::uint16_t> ports;
};

// Never destroyed: a forward dropped while static destructors run at exit
// still releases its port.
ReservedPorts& reserved_ports() {
  static auto* instance = new ReservedPorts;
  return *instance;
}

std::string system_error_text(int error) { return std::strerror(error); }

// A listening socket on 127.0.0.1 at `port` (0: the system picks one); the
// port it got, or the errno of the step that failed. Closed at once: the
// plugin binds the port itself.
std::expected<std::uint16_t, int> probe_listen(std::uint16_t port) {
  // Close-on-exec keeps a child started meanwhile on another thread from inheriting the socket and
  // holding the port busy.
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno);
  // As any listener sets it: a port whose last connection lingers in
  // TIME_WAIT is free for a new listener, and the plugin will get it.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::unexpected(errno);
  // Bind alone does not settle it: on Linux, sockets with SO_REUSEADDR can share a port while none
  // of them listens.
  if (::listen(fd.get(), 1) != 0) return std::unexpected(errno);
  socklen_t length = sizeof address;
  // For port 0 this is where the number that the system picked becomes known.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::unexpected(errno);
  return ntohs(address.sin_port);
}

VeskError port_in_use(std::uint16_t port, std::string hint, std::string detail) {
  return VeskError(ErrorKind::Other, fmt::format("Port {} on this Mac is already in use", port))
      .with_hint(std::move(hint))
      .with_detail(std::move(detail));
}

std::expected<LocalPortChoice, LocalPortFailure> choose_wanted_port(std::uint16_t port) {
  // Reserved before the probe: the probe closes its socket again, so two threads could otherwise
  // both find the port free.
  if (!reserve_local_port(port)) {
    return std::unexpected(LocalPortFailure{
        port_in_use(port, "Another VESK tunnel uses it. Pick another local port.", "another VESK tunnel holds it"),
        true});
  }
  // From here the reservation owns the list entry, so each return that does not move it out
  // releases the port.
  PortReservation reservation(port);
  const auto probe = probe_listen(port);
  if (probe) return LocalPortChoice{port, std::move(reservation)};
  // Given back before lsof runs, so the port is not kept from other forwards during that wait.
  reservation.reset();

  // Stays empty when lsof cannot run or lists no process; the hint then names the command to run
  // by hand.
  std::optional<std::string> listener;
  if (const auto lsof = run_lsof_for_port(port)) listener = describe_lsof_listener(*lsof);
  auto hint = listener ? fmt::format("{} is listening on it. Stop it, or pick another local port.", *listener)
                       : fmt::format("Another program is listening on it (lsof -i :{} -sTCP:LISTEN shows which). "
                                     "Stop it, or pick another local port.",
                                     port);
  return std::unexpected(LocalPortFailure{port_in_use(port, std::move(hint), system_error_text(probe.error()))});
}

std::expected<LocalPortChoice, LocalPortFailure> choose_any_port() {
  for (int attempt = 0; attempt < kSystemPortTries; ++attempt) {
    const auto port = probe_listen(0);
    if (!port) {
      return std::unexpected(LocalPortFailure{
          VeskError(ErrorKind::Other, "No free port on this Mac").with_detail(system_error_text(port.error()))});
    }
    // The system can pick a port that another forward has reserved but its plugin has not bound
    // yet; then the next attempt asks for a new one.
    if (reserve_local_port(*port)) return LocalPortChoice{*port, PortReservation(*port)};
  }
  return std::unexpected(LocalPortFailure{VeskError(ErrorKind::Other, "No free port on this Mac")});
}

}  // namespace

bool reserve_local_port(std::uint16_t port) {
  auto& reserved = reserved_ports();
  // Search and insertion share one lock, so only one of two simultaneous callers gets the port.
  std::lock_guard lock(reserved.mutex);
  if (std::find(reserved.ports.begin(), reserved.ports.end(), port) != reserved.ports.end()) return false;
  reserved.ports.push_back(port);
  return true;
}

void release_local_port(std::uint16_t port) {
  auto& reserved = reserved_ports();
  std::lock_guard lock(reserved.mutex);
  std::erase(reserved.ports, port);
}

PortReservation& PortReservation::operator=(PortReservation&& other) noexcept {
  if (this != &other) {
    // The port held so far must leave the list first, or nothing would release it once port_ is
    // overwritten.
    reset();
    port_ = std::exchange(other.port_, std::nullopt);
  }
  return *this;
}

void PortReservation::reset() noexcept {
  // Emptied before the release, so a second reset, or the destructor after one, does not release a
  // port that someone else has reserved since.
  if (auto port = std::exchange(port_, std::nullopt)) release_local_port(*port);
}

std::expected<LocalPortChoice, LocalPortFailure> choose_local_port(std::optional<std::uint16_t> wanted) {
  return wanted ? choose_wanted_port(*wanted) : choose_any_port();
}

}  // namespace vesk::core
