/*
 * Stands in for the system keychain in store tests by keeping secrets in a map keyed by the
 * account string that `engine::keychain_account` builds from id and kind. Each set, get or delete
 * takes the lock, logs itself, checks its own failure text, and only then touches the map. Tests
 * seed and inspect the same map and log directly.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/connections/keychain.h"

namespace vesk::test {

// An in-memory secret store that records every call and fails the
// operations it is told to fail.
class FakeKeychain final : public engine::Keychain {
 public:
  struct Call {
    std::string op;  // "set", "get", "delete"
    std::string account;

    // Lets a test compare a whole call log with an expected list.
    friend bool operator==(const Call&, const Call&) = default;
  };

  engine::KeychainResult<void> set_secret(std::string_view id, std::string_view kind,
                                          std::string_view secret) override {
    std::lock_guard guard(mutex_);
    // Logged before the failure check, so a refused call still shows up in `calls()`.
    calls_.push_back({"set", engine::keychain_account(id, kind)});
    if (fail_set) return std::unexpected(engine::KeychainError{*fail_set});
    items_[engine::keychain_account(id, kind)] = std::string(secret);
    return {};
  }

  engine::KeychainResult<std::optional<std::string>> get_secret(std::string_view id, std::string_view kind) override {
    std::lock_guard guard(mutex_);
    calls_.push_back({"get", engine::keychain_account(id, kind)});
    if (fail_get) return std::unexpected(engine::KeychainError{*fail_get});
    const auto found = items_.find(engine::keychain_account(id, kind));
    // A missing secret is a success holding an empty optional; only `fail_get` yields an error.
    if (found == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }

  engine::KeychainResult<void> delete_secret(std::string_view id, std::string_view kind) override {
    std::lock_guard guard(mutex_);
    calls_.push_back({"delete", engine::keychain_account(id, kind)});
    if (fail_delete) return std::unexpected(engine::KeychainError{*fail_delete});
    // Erasing an absent account does nothing, so deleting twice succeeds both times.
    items_.erase(engine::keychain_account(id, kind));
    return {};
  }

  std::map<std::string, std::string> items() const {
    std::lock_guard guard(mutex_);
    return items_;
  }
  std::vector<Call> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard guard(mutex_);
    calls_.clear();
  }
  // Takes the finished account string, leaves no log entry and ignores `fail_set`.
  void put(std::string account, std::string secret) {
    std::lock_guard guard(mutex_);
    items_[std::move(account)] = std::move(secret);
  }

  // When set, the operation fails with this text.
  std::optional<std::string> fail_set;
  std::optional<std::string> fail_get;
  std::optional<std::string> fail_delete;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  std::vector<Call> calls_;
};

}  // namespace vesk::test
