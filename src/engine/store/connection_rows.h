#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "engine/store/store_error.h"

namespace vesk::engine {

class Store;
class StoreLock;

// A `connections` row that could not be read. `id` and `name` are empty when
// their columns do not hold text; `message` is the failure's display text.
struct DamagedConnection {
  std::string id;
  std::string name;
  std::string message;

  friend bool operator==(const DamagedConnection&, const DamagedConnection&) = default;
};

struct LoadedConnections {
  std::vector<SavedConnection> connections;
  std::vector<DamagedConnection> damaged;
};

// The readable and damaged connection rows on a connection the caller holds
// (or inside its open transaction), in position, name and id order.
StoreResult<LoadedConnections> load_connection_rows(StoreLock& held);

// Runs inside a save's write transaction, before its row is written, on the
// rows as they are then: gives the text of a refusal (nothing is written)
// or none, and may fill in what depends on the other rows, such as a new
// connection's position.
using ConnectionSaveCheck =
    std::function<StoreResult<std::optional<std::string>>(StoreLock& held, SavedConnection& connection)>;

// What an upsert does with one secret of the connection.
struct SecretChange {
  enum class Kind : std::uint8_t { Keep, Set, Clear };

  Kind kind = Kind::Keep;
  std::string secret;  // Set only

  static SecretChange keep() { return {}; }
  static SecretChange set(std::string secret) { return {Kind::Set, std::move(secret)}; }
  static SecretChange clear() { return {Kind::Clear, {}}; }
};

// The secret kind that goes with a sign-in method: "ssh-password" for
// Password, "ssh-passphrase" for Key, none for Agent.
std::optional<std::string_view> ssh_secret_kind(SshAuth::Method method);

struct SavedSecrets {
  std::optional<std::string> password;
  std::optional<std::string> ssh_secret;
};

// The secrets of the saved connection a key names, for opening it. SQLite
// connections read no password. Blocking: callers run it on the blocking pool.
core::Result<SavedSecrets> read_saved_secret(Store& store, std::string_view connection_key,
                                             std::optional<SshAuth::Method> ssh_method, core::EngineKind engine);

}  // namespace vesk::engine
