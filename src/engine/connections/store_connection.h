#pragma once
// The store side of saving a connection: the tunnel check, a new
// connection's id, group and place, what happens to the stored secrets, the
// row, the environments chosen for its databases, the open sessions, and a
// new connection's group unfolded in the sidebar.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"
#include "core/ssh/ssh_settings.h"
#include "engine/connections/environment.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"
#include "engine/store/connection_rows.h"

namespace vesk::engine {

struct DatabaseEnvEntry {
  std::string name;
  std::optional<Environment> env;  // none clears the database's environment
};

struct StoreConnectionOutcome {
  SavedConnection connection;  // as stored: id, group and position filled in
  bool is_new = false;
  // The open connection no longer matches its saved settings; the caller
  // reopens it.
  bool reconnect = false;
  // The row was stored but the secret store refused a secret.
  bool keychain_failed = false;
};

// The first rule the tunnel settings break, or none: SSH names that could
// reach one server while writing trust for others, and the AWS SSM rules.
std::optional<std::string> validate_tunnel_spec(const SavedConnection& connection);

// The same rules for settings as the core gets them (a test of a draft).
std::optional<std::string> tunnel_settings_problem(core::EngineKind engine, const core::SshSettings* ssh,
                                                   const core::SsmSettings* ssm);

// Blocking; holds the saved-state lock from the tunnel check to the end.
// `check` runs inside the row's write transaction, so its judgement holds
// whatever other processes save meanwhile; its refusal is the error, kind
// Other, its text the message.
core::Result<StoreConnectionOutcome> store_saved_connection(const EngineState& engine, SavedConnection connection,
                                                            SecretChange password, SecretChange ssh_secret,
                                                            const std::optional<std::vector<DatabaseEnvEntry>>& database_envs,
                                                            const ConnectionSaveCheck& check = {});

// A connection for `store_new_connections`: new to the store (a blank id
// is given one), with the secrets it starts with.
struct NewConnection {
  SavedConnection connection;
  SecretChange password;
  SecretChange ssh_secret;
};

// Saves many new connections as `store_saved_connection` saves one each,
// but as one save of the store: a save of a thousand costs one rewrite of
// the secret file, not two for each. For each connection in order, its
// outcome or the refusal of its settings (kind Other; a refused one is not
// saved, the others are). The failure is the store's: nothing was saved.
// Blocking.
core::Result<std::vector<core::Result<StoreConnectionOutcome>>> store_new_connections(
    const EngineState& engine, std::vector<NewConnection> connections);

}  // namespace vesk::engine
