#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vesk::core {

struct SshPasswordAuth {
  friend bool operator==(const SshPasswordAuth&, const SshPasswordAuth&) = default;
};
struct SshKeyFileAuth {
  std::string path;  // as written; "~" is not expanded here
  friend bool operator==(const SshKeyFileAuth&, const SshKeyFileAuth&) = default;
};
struct SshAgentAuth {
  std::optional<std::string> socket;  // SSH_AUTH_SOCK when absent
  friend bool operator==(const SshAgentAuth&, const SshAgentAuth&) = default;
};

// Exactly one way to log in; there is no fall-back from one to another.
using SshAuth = std::variant<SshPasswordAuth, SshKeyFileAuth, SshAgentAuth>;

// A further SSH host, named by the owner's client configuration, through
// which the SSH server is reached. It logs in with a key file or the agent.
struct ProxyJumpHost {
  SshAuth auth;
  std::string host;
  std::string user;
  std::uint16_t port = 22;
  friend bool operator==(const ProxyJumpHost&, const ProxyJumpHost&) = default;
};

// A connection's SSH settings: the SSH server (the "jump host" in texts
// shown to the owner) in front of the database.
struct SshSettings {
  SshAuth auth;
  std::string host;
  std::string user;
  std::uint16_t port = 22;
  std::optional<ProxyJumpHost> proxy_jump;  // only after resolve_ssh_target
  friend bool operator==(const SshSettings&, const SshSettings&) = default;
};

}  // namespace vesk::core
