#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::core {

// The SSH host key in question, carried by a host-key error to the trust dialog.
struct HostKeyInfo {
  std::string host;  // as the connection names it, not the known_hosts lookup name
  std::uint16_t port = 22;
  std::string algorithm;
  std::string fingerprint;  // "SHA256:" and 43 base64 characters
  // What was known before: fingerprints of the recorded keys of the same
  // algorithm for a changed key, algorithm names for an unknown one, the
  // single text "Revoked host key" for a revoked one.
  std::vector<std::string> previous;

  friend bool operator==(const HostKeyInfo&, const HostKeyInfo&) = default;
};

}  // namespace vesk::core
