#include "core/ssh/ssh_public_key.h"

#include <array>
#include <cstdint>

#include <openssl/evp.h>

#include "core/ssh/base64.h"

namespace vesk::core {

namespace {

constexpr std::string_view cert_suffix = "-cert-v01@openssh.com";

// Reads the length-prefixed fields of an SSH wire encoding.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}

  std::optional<std::string_view> string() {
    const auto length = uint32();
    if (!length || data_.size() - pos_ < *length) return std::nullopt;
    const std::string_view out = data_.substr(pos_, *length);
    pos_ += *length;
    return out;
  }

  // The next field with its length prefix, as it stands in the encoding.
  std::optional<std::string_view> raw_string() {
    const std::size_t start = pos_;
    if (!string()) return std::nullopt;
    return data_.substr(start, pos_ - start);
  }

  std::optional<std::uint32_t> uint32() {
    if (data_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(data_[pos_++]);
    return value;
  }

  bool skip(std::size_t count) {
    if (data_.size() - pos_ < count) return false;
    pos_ += count;
    return true;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

void append_string(std::string& out, std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  out += text;
}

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
  WireReader reader(blob);
  const auto algorithm = reader.string();
  if (!algorithm || algorithm->empty()) return std::nullopt;
  SshPublicKey key{std::string(*algorithm), {}};
  key.blob = std::move(blob);
  return key;
}

bool is_certificate_algorithm(std::string_view algorithm) {
  return algorithm.ends_with(cert_suffix) || algorithm.ends_with("-cert-v00@openssh.com");
}

std::optional<SshCertificateKeys> certificate_keys(const SshPublicKey& key) {
  const auto kind = certificate_kind(key.algorithm);
  if (!kind) return std::nullopt;
  WireReader reader(key.blob);
  if (!reader.string() || !reader.string()) return std::nullopt;  // algorithm, nonce
  std::string plain;
  append_string(plain, kind->plain_algorithm);
  for (int i = 0; i < kind->key_fields; ++i) {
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
  std::string text = base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

}  // namespace vesk::core
