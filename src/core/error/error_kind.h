#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::core {

// Callers branch on the kind; the numbering is part of the wire contract.
enum class ErrorKind : std::uint8_t {
  Auth = 0,
  Unreachable = 1,
  Tls = 2,
  NotFound = 3,
  ReadOnly = 4,
  Lost = 5,
  Skipped = 6,
  Conflict = 7,
  Cancelled = 8,
  HostKeyUnknown = 9,
  HostKeyChanged = 10,
  Other = 11,
  OutcomeUnknown = 12,
  Retryable = 13,
};

inline constexpr int error_kind_count = 14;

// "notFound", "hostKeyUnknown", ...: the kind as the wire form carries it.
std::string_view wire_name(ErrorKind kind);
// "NotFound", "HostKeyUnknown", ...: the kind as debug forms print it.
std::string_view debug_name(ErrorKind kind);
std::optional<ErrorKind> error_kind_from_wire(std::string_view name);

}  // namespace vesk::core
