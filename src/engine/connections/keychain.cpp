#include "engine/connections/keychain.h"

namespace vesk::engine {

std::string keychain_account(std::string_view connection_id, std::string_view kind) {
  std::string account;
  account.reserve(connection_id.size() + 1 + kind.size());
  account.append(connection_id).append(":").append(kind);
  return account;
}

core::VeskError keychain_read_failure() {
  return core::VeskError::other("Could not read the saved password from the Keychain")
      .with_hint("Allow VESK in the Keychain prompt, or type the password again.");
}

}  // namespace vesk::engine
