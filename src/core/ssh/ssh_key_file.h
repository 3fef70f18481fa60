#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "core/ssh/ssh_settings.h"

struct ssh_key_struct;

namespace vesk::core {

// A decoded private key, kept from the moment its file is read until the
// session that uses it is authenticated.
class SshPrivateKey {
 public:
  explicit SshPrivateKey(ssh_key_struct* key) noexcept;
  ssh_key_struct* native() const noexcept { return key_.get(); }

 private:
  struct Free {
    void operator()(ssh_key_struct* key) const noexcept;
  };
  std::unique_ptr<ssh_key_struct, Free> key_;
};

// Reads the key file of a KeyFile auth (the path exactly as written), with
// the passphrase when one is given; nothing for Password and Agent. The
// failures say which of these went wrong: no file, not a key, a passphrase
// needed, a passphrase refused. Blocking.
Result<std::optional<SshPrivateKey>> read_ssh_key(const SshAuth& auth, const std::optional<std::string>& passphrase);

// read_ssh_key on the blocking pool, so a wrong path or passphrase is known
// before any network traffic.
base::Async<Result<std::optional<SshPrivateKey>>> load_ssh_key(SshAuth auth, std::optional<std::string> passphrase);

}  // namespace vesk::core
