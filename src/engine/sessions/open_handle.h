#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/async/task.h"
#include "core/error/vesk_error.h"
#include "engine/connections/environment.h"
#include "engine/connections/saved_connection.h"

namespace vesk::engine {

// The editing lock of a read-only core handle. Only `Unlocked` lets writes
// through; every other state refuses them.
struct EditingLock {
  struct Locked {};
  // An unlock is opening the writable connection.
  struct Unlocking {};
  // Writes go through the writable connection's handle.
  struct Unlocked {
    std::uint64_t writable_handle = 0;
  };
  // The last unlock failed; its message is reported.
  struct UnlockFailed {
    core::VeskError error;
  };

  std::variant<Locked, Unlocking, Unlocked, UnlockFailed> value = Locked{};

  const Unlocked* if_unlocked() const { return std::get_if<Unlocked>(&value); }
};

// What the engine knows of one open core connection, keyed by its handle.
struct OpenHandle {
  // The saved connection's settings with the database actually opened.
  SavedConnection settings;
  std::string connection_id;
  std::optional<std::string> database;  // none: the connection's default
  EditingLock lock;
  // Raised by every relock and unlock, so a relock timer armed before can
  // tell that it is stale.
  std::uint64_t relock_generation = 0;
  // Dropping the handle detaches the task; stopping it is explicit.
  std::optional<base::JoinHandle<void>> relock_timer;
  bool read_only = false;  // only a read-only handle is subject to the lock
  bool lost = false;
  std::optional<Environment> environment;
  Environment environment_shown = Environment::Dev;  // none shows as Dev
};

// How writes stand on a handle.
enum class EditingAccess : std::uint8_t { Writable, Locked, Unavailable };

// A handle's session access as the front end sees it.
struct SessionInfo {
  std::string environment;  // "dev", "qa", "prod", "local"; empty when unknown
  std::optional<std::string> detail;
  EditingAccess access = EditingAccess::Unavailable;
  bool read_only = false;

  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

// The database, environment and read-only flag of an open session.
struct OpenSessionDatabase {
  std::optional<std::string> database;
  std::optional<Environment> environment;
  bool read_only = false;
};

}  // namespace vesk::engine
