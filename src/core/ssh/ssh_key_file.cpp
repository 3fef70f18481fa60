#include "core/ssh/ssh_key_file.h"

#include <libssh/libssh.h>
#include <openssl/crypto.h>

#include <string_view>

#include "base/fs/read_whole_file.h"
#include "base/runtime/run_blocking.h"
#include "core/ssh/base64.h"
#include "core/ssh/ssh_wire.h"

namespace vesk::core {

namespace {

VeskError not_a_key() { return VeskError::other("That file is not an SSH key"); }

// Private key material is wiped from memory once decoded.
struct WipedText {
  std::string text;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

// Whether the key text is protected by a passphrase, told from its framing:
// the cipher name of an OpenSSH key, or the markers of PEM and PKCS#8 keys.
bool is_encrypted(std::string_view text) {
  constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view end = "-----END OPENSSH PRIVATE KEY-----";
  if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
      text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) {
    return true;
  }
  const auto start = text.find(begin);
  const auto stop = text.find(end);
  if (start == std::string_view::npos || stop == std::string_view::npos || stop < start) return false;
  std::string body;
  for (const char c : text.substr(start + begin.size(), stop - start - begin.size())) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body += c;
  }
  WipedText decoded{base64_decode(body).value_or("")};
  constexpr std::string_view magic{"openssh-key-v1\0", 15};
  const std::string_view blob = decoded.text;
  if (!blob.starts_with(magic)) return false;
  const auto cipher = SshWireReader(blob.substr(magic.size())).string();
  return cipher && *cipher != "none";
}

// libssh (and OpenSSL under it) would otherwise ask on the terminal.
int never_prompt(const char*, char*, std::size_t, int, int, void*) { return -1; }

}  // namespace

SshPrivateKey::SshPrivateKey(ssh_key_struct* key) noexcept : key_(key) {}

void SshPrivateKey::Free::operator()(ssh_key_struct* key) const noexcept { ssh_key_free(key); }

Result<std::optional<SshPrivateKey>> read_ssh_key(const SshAuth& auth, const std::optional<std::string>& passphrase) {
  const auto* key_file = std::get_if<SshKeyFileAuth>(&auth);
  if (key_file == nullptr) return std::optional<SshPrivateKey>();

  // Key files are small; a device, a FIFO or an endless file is no key.
  constexpr std::size_t key_file_limit = 1024 * 1024;
  auto content = base::read_owner_file(key_file->path, key_file_limit);
  if (!content) {
    if (content.error() == std::errc::no_such_file_or_directory) {
      return fail(VeskError(ErrorKind::NotFound, "That SSH key file is not there").with_hint("Pick the file again."));
    }
    return fail(not_a_key());
  }
  const WipedText text{std::move(*content)};
  const bool encrypted = is_encrypted(text.text);
  if (encrypted && !passphrase) {
    return fail(
        VeskError(ErrorKind::Auth, "That SSH key needs its passphrase").with_hint("Enter the passphrase for the key file."));
  }
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_base64(text.text.c_str(), passphrase ? passphrase->c_str() : nullptr,
                                               never_prompt, nullptr, &key);
  if (rc != SSH_OK || key == nullptr) {
    if (encrypted) {
      return fail(VeskError(ErrorKind::Auth, "The key passphrase was not accepted").with_hint("Re-type the passphrase."));
    }
    return fail(not_a_key());
  }
  return std::optional<SshPrivateKey>(SshPrivateKey(key));
}

base::Async<Result<std::optional<SshPrivateKey>>> load_ssh_key(SshAuth auth, std::optional<std::string> passphrase) {
  // Named first for g++ 12's sake.
  auto read = [auth = std::move(auth), passphrase = std::move(passphrase)] { return read_ssh_key(auth, passphrase); };
  try {
    co_return co_await base::run_blocking(std::move(read));
  } catch (const std::exception&) {
    co_return fail(VeskError::other("Could not read the SSH key"));
  }
}

}  // namespace vesk::core
