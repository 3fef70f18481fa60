#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::core {

// An SSH public key (or certificate) as its SSH wire encoding. Two keys are
// the same key exactly when their encodings are equal; comments never count.
struct SshPublicKey {
  std::string algorithm;  // the name the encoding begins with, "ssh-ed25519", "ssh-rsa", ...
  std::string blob;       // the whole wire encoding

  friend bool operator==(const SshPublicKey&, const SshPublicKey&) = default;
};

// Reads a wire encoding; nothing when it does not begin with a well-formed
// algorithm name.
std::optional<SshPublicKey> parse_ssh_public_key(std::string blob);

// The two keys inside an OpenSSH certificate.
struct SshCertificateKeys {
  SshPublicKey key;     // the certified public key, as a plain key
  SshPublicKey signer;  // the key of the authority that signed it
};

bool is_certificate_algorithm(std::string_view algorithm);

// The keys of an OpenSSH certificate; nothing for a plain key or a
// certificate that cannot be read.
std::optional<SshCertificateKeys> certificate_keys(const SshPublicKey& key);

// OpenSSH's SHA-256 fingerprint: "SHA256:" and the unpadded base64 of the
// digest of the wire encoding.
std::string ssh_fingerprint(const SshPublicKey& key);

}  // namespace vesk::core
