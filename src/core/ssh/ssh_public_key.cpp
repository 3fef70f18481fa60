/*
 * Reads SSH public key blobs, takes OpenSSH certificates apart and computes fingerprints. Parsing
 * checks just the leading algorithm name and keeps the whole blob, so later steps work on the
 * original bytes. Taking a certificate apart walks its fields in order, rebuilds the certified key
 * as a plain blob, and sends that blob and the signer's through the same parser. A blob that
 * cannot be read gives an empty optional.
 */
#include "core/ssh/ssh_public_key.h"

#include <array>

#include <openssl/evp.h>

#include "core/ssh/base64.h"
#include "core/ssh/ssh_wire.h"

namespace vesk::core {

namespace {

constexpr std::string_view cert_suffix = "-cert-v01@openssh.com";

struct CertificateKind {
  std::string_view plain_algorithm;
  int key_fields;  // public key fields between the nonce and the serial
};

std::optional<CertificateKind> certificate_kind(std::string_view algorithm) {
  static constexpr std::array<std::pair<std::string_view, CertificateKind>, 8> kinds{{
      {"ssh-ed25519-cert-v01@openssh.com", {"ssh-ed25519", 1}},
      {"ecdsa-sha2-nistp256-cert-v01@openssh.com", {"ecdsa-sha2-nistp256", 2}},
      {"ecdsa-sha2-nistp384-cert-v01@openssh.com", {"ecdsa-sha2-nistp384", 2}},
      {"ecdsa-sha2-nistp521-cert-v01@openssh.com", {"ecdsa-sha2-nistp521", 2}},
      {"ssh-rsa-cert-v01@openssh.com", {"ssh-rsa", 2}},
      {"ssh-dss-cert-v01@openssh.com", {"ssh-dss", 4}},
      {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", {"sk-ecdsa-sha2-nistp256@openssh.com", 3}},
      {"sk-ssh-ed25519-cert-v01@openssh.com", {"sk-ssh-ed25519@openssh.com", 2}},
  }};
  for (const auto& [name, kind] : kinds) {
    if (name == algorithm) return kind;
  }
  return std::nullopt;
}

}  // namespace

std::optional<SshPublicKey> parse_ssh_public_key(std::string blob) {
  SshWireReader reader(blob);
  const auto algorithm = reader.string();
  if (!algorithm || algorithm->empty()) return std::nullopt;
  SshPublicKey key{std::string(*algorithm), {}};
  // The algorithm was read as a view into blob, so it has to be copied into the key before blob is
  // moved away.
  key.blob = std::move(blob);
  return key;
}

bool is_certificate_algorithm(std::string_view algorithm) {
  return algorithm.ends_with(cert_suffix) || algorithm.ends_with("-cert-v00@openssh.com");
}

std::optional<SshCertificateKeys> certificate_keys(const SshPublicKey& key) {
  const auto kind = certificate_kind(key.algorithm);
  if (!kind) return std::nullopt;
  SshWireReader reader(key.blob);
  if (!reader.string() || !reader.string()) return std::nullopt;  // algorithm, nonce
  std::string plain;
  append_ssh_string(plain, kind->plain_algorithm);
  for (int i = 0; i < kind->key_fields; ++i) {
    // The length prefix is kept so the rebuilt blob matches the plain key's own encoding byte for
    // byte, which equality and fingerprints depend on. For ssh-ed25519 that is 4 + 11 bytes of
    // name and 4 + 32 of key, 51 in all.
    const auto field = reader.raw_string();
    if (!field) return std::nullopt;
    plain += *field;
  }
  // serial, type, key id, principals, valid after, valid before, critical
  // options, extensions, reserved
  if (!reader.skip(8) || !reader.uint32() || !reader.string() || !reader.string() || !reader.skip(16) ||
      !reader.string() || !reader.string() || !reader.string()) {
    return std::nullopt;
  }
  const auto signer_blob = reader.string();
  if (!signer_blob) return std::nullopt;
  auto certified = parse_ssh_public_key(std::move(plain));
  auto signer = parse_ssh_public_key(std::string(*signer_blob));
  if (!certified || !signer) return std::nullopt;
  return SshCertificateKeys{std::move(*certified), std::move(*signer)};
}

std::string ssh_fingerprint(const SshPublicKey& key) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(key.blob.data(), key.blob.size(), digest.data(), &length, EVP_sha256(), nullptr);
  // The 32 digest bytes become 44 base64 characters ending in one "=", so 43 remain once it is
  // dropped.
  std::string text = base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

}  // namespace vesk::core
