#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::core {

enum class TunnelKind : std::uint8_t { Ssh = 0, Ssm = 1 };

// What the engine side learns of a connection's tunnel.
struct TunnelFacts {
  TunnelKind kind = TunnelKind::Ssh;
  std::uint16_t local_port = 0;
  std::optional<std::string> ssm_session_id;  // SSM only
  std::uint64_t started_ms = 0;               // since the Unix epoch

  friend bool operator==(const TunnelFacts&, const TunnelFacts&) = default;
};

// What keeps a connection's SSH tunnel or SSM forward open. Destroying it
// closes the tunnel, so it is dropped only after the connection's engine has
// been closed.
class TunnelGuard {
 public:
  virtual ~TunnelGuard() = default;
  // Read once the engine has opened through the tunnel.
  virtual TunnelFacts facts() const = 0;
};

}  // namespace vesk::core
