/*
 * Builds account names and gives the default look-up of many ids and the default move, both made
 * from the store's own get, set and delete, so a store needs to supply only those three.
 */
#include "engine/connections/keychain.h"

namespace vesk::engine {

std::string keychain_account(std::string_view connection_id, std::string_view kind) {
  std::string account;
  account.reserve(connection_id.size() + 1 + kind.size());
  account.append(connection_id).append(":").append(kind);
  return account;
}

KeychainResult<std::set<std::string, std::less<>>> Keychain::ids_with_secret(
    const std::set<std::string, std::less<>>& connection_ids, std::string_view kind) {
  std::set<std::string, std::less<>> found;
  for (const std::string& id : connection_ids) {
    auto secret = get_secret(id, kind);
    // One failed look-up discards the ids found so far, so a partial set is never returned as the
    // whole answer.
    if (!secret) return std::unexpected(std::move(secret.error()));
    if (*secret) found.insert(id);
  }
  return found;
}

KeychainResult<std::optional<std::string>> Keychain::move_secret(std::string_view connection_id,
                                                                  std::string_view from, std::string_view to) {
  auto secret = get_secret(connection_id, from);
  if (!secret || !*secret) return secret;
  // Written before the delete, so a failed write leaves `from` undeleted. A failed delete returns
  // an error although `to` already has the secret.
  if (auto set = set_secret(connection_id, to, **secret); !set) return std::unexpected(std::move(set.error()));
  if (auto deleted = delete_secret(connection_id, from); !deleted) return std::unexpected(std::move(deleted.error()));
  return secret;
}

core::VeskError keychain_read_failure() {
  return core::VeskError::other("Could not read the saved password from the Keychain")
      .with_hint("Allow VESK in the Keychain prompt, or type the password again.");
}

}  // namespace vesk::engine
