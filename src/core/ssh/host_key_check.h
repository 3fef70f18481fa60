#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"
#include "core/ssh/known_hosts.h"
#include "core/ssh/ssh_public_key.h"

namespace vesk::core {

// The decision on the key a server presented during the handshake. Only
// Known and Approved let the handshake go on.
struct HostKeyVerdict {
  enum class Kind { Known, Approved, Unknown, Changed, Revoked };
  Kind kind = Kind::Unknown;
  // Unknown: the algorithm names of every recorded key of the host;
  // Changed: the fingerprints of the recorded keys of the presented algorithm.
  std::vector<std::string> previous;

  bool accepted() const { return kind == Kind::Known || kind == Kind::Approved; }
};

// `presented` may be a certificate: its certified key is what is judged, and
// its signing key only ever makes it Revoked. "@cert-authority" entries never
// vouch for a certificate. An approved fingerprint never overrides a
// recorded key of the same algorithm.
HostKeyVerdict judge_host_key(const SshPublicKey& presented, const KnownHostKeys& known,
                              const std::optional<std::string>& approved_fingerprint);

// The key a verdict is about: the certified key of a certificate, else the key.
SshPublicKey judged_host_key(const SshPublicKey& presented);

// The error that ends a connection whose verdict is Unknown, Changed or
// Revoked, carrying what the trust dialog shows; nothing for Known and Approved.
std::optional<VeskError> host_key_error(const HostKeyVerdict& verdict, std::string_view host, std::uint16_t port,
                                        const SshPublicKey& presented);

}  // namespace vesk::core
