/*
 * Judges the key a server presents against the recorded keys and turns a refusal into an error for
 * the user. judge_host_key tries its outcomes in a fixed order, Revoked, Known, Changed, Approved,
 * Unknown, and the first that fits wins. host_key_error then describes the same key that was
 * judged, so a certificate is shown by its certified key.
 */
#include "core/ssh/host_key_check.h"

#include <algorithm>

namespace vesk::core {

SshPublicKey judged_host_key(const SshPublicKey& presented) {
  if (auto parts = certificate_keys(presented)) return std::move(parts->key);
  return presented;
}

HostKeyVerdict judge_host_key(const SshPublicKey& presented, const KnownHostKeys& known,
                              const std::optional<std::string>& approved_fingerprint) {
  using Kind = HostKeyVerdict::Kind;
  const auto parts = certificate_keys(presented);
  // Refers into `parts` for a certificate, so `parts` has to live as long as `key` is used.
  const SshPublicKey& key = parts ? parts->key : presented;

  const auto is_revoked = [&](const SshPublicKey& revoked) {
    return revoked == key || (parts && revoked == parts->signer);
  };
  // Comes before the search for known keys, so a key listed both as plain and as revoked is
  // refused.
  if (std::any_of(known.revoked.begin(), known.revoked.end(), is_revoked)) return {Kind::Revoked, {}};
  if (std::find(known.keys.begin(), known.keys.end(), key) != known.keys.end()) return {Kind::Known, {}};

  HostKeyVerdict changed{Kind::Changed, {}};
  for (const auto& recorded : known.keys) {
    // Only a recorded key of the same algorithm makes a change. If an ssh-ed25519 key is presented
    // and only an ssh-rsa key is recorded, the list stays empty and the approval below is still
    // considered.
    if (recorded.algorithm == key.algorithm) changed.previous.push_back(ssh_fingerprint(recorded));
  }
  if (!changed.previous.empty()) return changed;

  if (approved_fingerprint && *approved_fingerprint == ssh_fingerprint(key)) return {Kind::Approved, {}};

  HostKeyVerdict unknown{Kind::Unknown, {}};
  for (const auto& recorded : known.keys) unknown.previous.push_back(recorded.algorithm);
  return unknown;
}

std::optional<VeskError> host_key_error(const HostKeyVerdict& verdict, std::string_view host, std::uint16_t port,
                                        const SshPublicKey& presented) {
  using Kind = HostKeyVerdict::Kind;
  if (verdict.accepted()) return std::nullopt;
  const SshPublicKey key = judged_host_key(presented);
  auto info = std::make_unique<HostKeyInfo>();
  info->host = std::string(host);
  info->port = port;
  info->algorithm = key.algorithm;
  info->fingerprint = ssh_fingerprint(key);

  std::optional<VeskError> error;
  if (verdict.kind == Kind::Unknown) {
    error.emplace(ErrorKind::HostKeyUnknown, "This SSH server is new to VESK");
    error->hint = "Check the fingerprint with whoever runs it before you continue.";
    info->previous = verdict.previous;
  } else {
    // Changed and Revoked share this error kind; the text in `previous` tells them apart.
    error.emplace(ErrorKind::HostKeyChanged, "This SSH server's identity has changed");
    error->hint =
        "Someone may be intercepting the connection. Do not continue unless the server was rebuilt and you can "
        "confirm that.";
    info->previous = verdict.kind == Kind::Revoked ? std::vector<std::string>{"Revoked host key"} : verdict.previous;
  }
  error->host_key = std::move(info);
  return error;
}

}  // namespace vesk::core
