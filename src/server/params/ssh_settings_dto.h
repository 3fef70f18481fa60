#pragma once
// An SSH jump host a connection reaches its server through, and how its user
// logs in. Neither record carries a secret: a password login's password
// travels beside the connection settings, so one sent inside a "password"
// login is dropped at reading and kept nowhere.

#include <cstdint>
#include <optional>
#include <variant>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

namespace ssh_auth {

struct Password {
  friend bool operator==(const Password&, const Password&) = default;
};

struct Key {
  Text path;  // the private key file
  friend bool operator==(const Key&, const Key&) = default;
};

struct Agent {
  std::optional<Text> socket;  // none: the agent the environment names
  friend bool operator==(const Agent&, const Agent&) = default;
};

}  // namespace ssh_auth

using SshAuthDto = std::variant<ssh_auth::Password, ssh_auth::Key, ssh_auth::Agent>;

// No default port: a spec without one is refused rather than guessed.
struct SshSpecDto {
  Text host;
  std::uint16_t port = 0;
  Text user;
  SshAuthDto auth;

  friend bool operator==(const SshSpecDto&, const SshSpecDto&) = default;
};

VESK_PARAMS_TYPE(SshAuthDto);
VESK_PARAMS_TYPE(SshSpecDto);

}  // namespace vesk::server::params
