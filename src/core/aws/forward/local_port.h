#pragma once
// The local port of an SSM forward: the owner's wanted port when it is free,
// else one the system picks. Ports that this process's forwards hold are kept
// in one process-wide list, so two forwards of the process never pick the
// same port in the gap before the `aws` tool's plugin binds it.

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "core/error/vesk_error.h"

namespace vesk::core {

// Adds the port to the process-wide list; false when it is already there.
bool reserve_local_port(std::uint16_t port);
void release_local_port(std::uint16_t port);

// Holds one port in the list; dropping it takes the port out again.
class PortReservation {
 public:
  PortReservation() = default;
  // Takes over a port that reserve_local_port has just added.
  explicit PortReservation(std::uint16_t port) : port_(port) {}
  PortReservation(PortReservation&& other) noexcept : port_(std::exchange(other.port_, std::nullopt)) {}
  PortReservation& operator=(PortReservation&& other) noexcept;
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;
  ~PortReservation() { reset(); }

  std::optional<std::uint16_t> port() const noexcept { return port_; }
  void reset() noexcept;

 private:
  std::optional<std::uint16_t> port_;
};

struct LocalPortChoice {
  std::uint16_t port = 0;
  PortReservation reservation;
};

struct LocalPortFailure {
  VeskError error;
  // Another forward of this process holds the wanted port: nothing outside
  // the process is involved, so no listener is to be looked for.
  bool held_by_this_process = false;
};

// "Port {} on this Mac is already in use" for a wanted port that is reserved
// or busy (the hint naming who listens when lsof can tell), "No free port on
// this Mac" when the system gives none. Blocking: a busy port runs lsof.
std::expected<LocalPortChoice, LocalPortFailure> choose_local_port(std::optional<std::uint16_t> wanted);

}  // namespace vesk::core
