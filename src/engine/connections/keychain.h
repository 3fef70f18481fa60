#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/error/vesk_error.h"

namespace vesk::engine {

// Items are named by service and account; the account is the connection id,
// a colon and the secret kind.
inline constexpr std::string_view keychain_service = "com.vesk.app";
// Written by the older release: only ever read and deleted.
inline constexpr std::string_view older_keychain_service = "com.harrowfin.app";

// The kinds of secret a saved connection may have.
inline constexpr std::string_view password_secret = "password";
inline constexpr std::string_view ssh_password_secret = "ssh-password";
inline constexpr std::string_view ssh_passphrase_secret = "ssh-passphrase";

std::string keychain_account(std::string_view connection_id, std::string_view kind);

// The secret store's own wording of a failure. It never holds a secret.
struct KeychainError {
  std::string message;
};

template <class T>
using KeychainResult = std::expected<T, KeychainError>;

// The secret store of connection secrets. Calls block (the store may wait on
// the disk or on the owner), so callers run them off the async workers and
// outside the state store's lock.
class Keychain {
 public:
  virtual ~Keychain() = default;

  // Replaces the item's data when it exists, else adds it.
  virtual KeychainResult<void> set_secret(std::string_view connection_id, std::string_view kind,
                                          std::string_view secret) = 0;
  // None when no item exists under either service name.
  virtual KeychainResult<std::optional<std::string>> get_secret(std::string_view connection_id,
                                                                std::string_view kind) = 0;
  // Deleting an item that does not exist succeeds.
  virtual KeychainResult<void> delete_secret(std::string_view connection_id, std::string_view kind) = 0;
  // Moves the item of kind `from` to kind `to`, replacing what `to` held:
  // the secret moved, or none when `from` has no item under either service
  // name (nothing then changes). Afterwards `from` has no item under either
  // name. By default a read, a write and a delete; a store that can make it
  // one change does.
  virtual KeychainResult<std::optional<std::string>> move_secret(std::string_view connection_id,
                                                                 std::string_view from, std::string_view to);
  // The ids among `connection_ids` with an item of `kind` under either
  // service name, for a listing of many connections. The stored secrets
  // stay where they are. By default one look-up each.
  virtual KeychainResult<std::set<std::string, std::less<>>> ids_with_secret(
      const std::set<std::string, std::less<>>& connection_ids, std::string_view kind);
};

// "Could not read the saved password from the Keychain", with the hint that
// tells the owner what to do next.
core::VeskError keychain_read_failure();

}  // namespace vesk::engine
