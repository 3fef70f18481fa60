/*
 * Saves connections in two ways: one at a time, with a caller's check and environments for its
 * databases, or many new ones in a single store call. Both refuse bad tunnel settings and NUL
 * characters before they take the saved-state lock. The single save loads the old row, works out
 * from the difference what happens to the stored secrets and whether to reconnect, and writes the
 * row and then the environments. Sessions, agents' grants, pending connects and the sidebar follow
 * last, because they depend on how the old row differs from the connection as finally written.
 */
#include "engine/connections/store_connection.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/text/random_uuid.h"
#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "core/engine/connection_nul_setting.h"
#include "core/ssh/ssh_names.h"
#include "engine/agents/approvals.h"
#include "engine/connections/connect_settings.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/database_labels.h"
#include "engine/connections/default_port.h"
#include "engine/connections/effective_label.h"
#include "engine/connections/open_databases.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/shell_state.h"
#include "engine/store/connection_batch.h"
#include "engine/store/database_settings.h"
#include "engine/store/store.h"
#include "engine/store/store_refusal.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store_lock.h"

namespace vesk::engine {

namespace {

bool is_blank(std::string_view text) { return base::trim_white_space(text).empty(); }

bool has_white_space(std::string_view text) {
  return std::ranges::any_of(base::to_code_points(text), [](char32_t c) { return u_isUWhiteSpace(c); });
}

bool has_control_character(std::string_view text) {
  // Covers 0x00 to 0x1f and 0x7f to 0x9f: a tab (0x09) and DEL (0x7f) match, a no-break space
  // (0xa0) does not.
  return std::ranges::any_of(base::to_code_points(text), [](char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); });
}

// Resolves an unset port to the engine's default, so that leaving the port out and typing the
// default compare as the same address. SQLite has no port to resolve.
std::optional<std::uint16_t> port_or_default(const SavedConnection& c) {
  if (c.port) return c.port;
  if (c.engine == core::EngineKind::Sqlite) return std::nullopt;
  return default_server_port(c.engine);
}

// An empty name counts as none, so going from one to the other is not a change that reconnects or
// forgets the current database.
std::optional<std::string> database_or_none(const SavedConnection& c) {
  if (c.database && c.database->empty()) return std::nullopt;
  return c.database;
}

// The address a stored password belongs to.
bool same_address(const SavedConnection& a, const SavedConnection& b) {
  // Tunnel and TLS settings are not part of the address, so a change to those alone keeps the
  // stored password.
  return a.engine == b.engine && a.host == b.host && port_or_default(a) == port_or_default(b) &&
         a.username == b.username;
}

// Everything that opening the connection uses, as an open handle records it.
bool same_open_settings(const SavedConnection& a, const SavedConnection& b) {
  // Name, group, position and environment are left out: none of them counts as a change to how the
  // connection opens.
  return same_address(a, b) && database_or_none(a) == database_or_none(b) && a.file == b.file && a.ssl == b.ssl &&
         a.tls_ca_file == b.tls_ca_file && a.tls_client_cert == b.tls_client_cert &&
         a.tls_client_key == b.tls_client_key && a.tls_server_name == b.tls_server_name && a.ssh == b.ssh &&
         a.ssm == b.ssm && a.time_zone == b.time_zone && a.read_only == b.read_only;
}

core::VeskError labels_failure(const StoreError& error) {
  return engine_error_from_state_error(error, "Could not save the database labels: ");
}

// Writes the environments chosen for the connection's databases. Whether a
// database row changed is reported even when a later entry fails, so the
// caller's bookkeeping is not lost; the error comes with it.
struct DatabaseEnvsOutcome {
  bool row_changed = false;
  std::optional<core::VeskError> error;
};

// Entries are handled one by one, and the first failure returns at once with the later ones
// untouched. `connection` is changed in place when an entry names its default database, so the
// caller goes on with the new environment and read-only flag.
DatabaseEnvsOutcome write_database_envs(const EngineState& engine, SavedConnection& connection,
                                        const std::vector<DatabaseEnvEntry>& entries) {
  DatabaseEnvsOutcome outcome;
  if (connection.engine == core::EngineKind::Sqlite) {
    outcome.error = core::VeskError::other("A SQLite file is one database with one label");
    return outcome;
  }
  Store& store = *engine.store;
  const std::string_view default_database =
      connection.database ? base::trim_white_space(*connection.database) : std::string_view();
  for (const DatabaseEnvEntry& entry : entries) {
    const std::string name(base::trim_white_space(entry.name));
    if (name.empty()) {
      outcome.error = core::VeskError::other("A database needs a name to be labeled");
      return outcome;
    }
    auto row = store.connection_database(connection.id, name);
    if (!row) return {outcome.row_changed, labels_failure(row.error())};
    const std::optional<Environment> stored_env = *row ? (*row)->env : std::nullopt;
    // An environment equal to the stored one writes nothing, and neither does clearing the
    // environment of a database that has no row.
    if (stored_env != entry.env) {
      StoreLock held = store.lock();
      // Read again under the lock, so that the settings written back with the new environment are
      // the ones stored now and not those of the first read. A database without a row starts from
      // blank settings.
      auto fresh = query_connection_database(held, connection.id, name);
      if (!fresh) return {outcome.row_changed, labels_failure(fresh.error())};
      DatabaseSettings settings = fresh->value_or(DatabaseSettings{name, std::nullopt, std::nullopt, false});
      settings.env = entry.env;
      if (auto written = write_connection_database(held, connection.id, settings); !written) {
        return {outcome.row_changed, labels_failure(written.error())};
      }
      outcome.row_changed = true;
    }
    // The connection has an environment of its own beside the one in its default database's row,
    // so an entry for that database sets both. This runs even when the row already held the chosen
    // value.
    if (!default_database.empty() && name == default_database) {
      auto current = store.connection_database(connection.id, name);
      if (!current) return {outcome.row_changed, labels_failure(current.error())};
      const std::optional<bool> read_only = *current ? (*current)->read_only : std::nullopt;
      if (auto set = store.set_connection_env(connection.id, entry.env, read_only); !set) {
        return {outcome.row_changed, labels_failure(set.error())};
      }
      // Clearing the environment leaves the connection in hand on Dev.
      connection.env = entry.env.value_or(Environment::Dev);
      if (read_only) connection.read_only = *read_only;
    }
  }
  // Reached only when no entry failed, so an error partway leaves the connection's older
  // environment pending.
  if (auto cleared = store.clear_legacy_env_pending(connection.id); !cleared) {
    return {outcome.row_changed, labels_failure(cleared.error())};
  }
  return outcome;
}

// Whether a session of the connection now runs with another read-only flag
// than its database's label asks for.
bool session_read_only_differs(const EngineState& engine, const SavedConnection& connection) {
  // Stops at the first session whose flag differs from its label. A handle without an open session
  // is passed over.
  for (const std::uint64_t handle : handles_of_connection(engine, connection.id)) {
    const auto session = open_session_database(engine, handle);
    if (!session) continue;
    if (effective_database_label(engine, connection, session->database).read_only != session->read_only) return true;
  }
  return false;
}

std::optional<core::VeskError> save_refusal(const SavedConnection& connection, const SecretChange& password,
                                            const SecretChange& ssh_secret) {
  // The tunnel's own rules first: they already refuse a control character
  // in an SSH name, in their own words.
  if (auto refusal = validate_tunnel_spec(connection)) return core::VeskError::other(std::move(*refusal));
  if (auto setting = saved_connection_nul_setting(connection)) return core::nul_setting_save_refusal(*setting);
  // Only Set brings new text to examine; Keep and Clear carry no secret to store.
  if (password.kind == SecretChange::Kind::Set && core::holds_nul(password.secret))
    return core::nul_setting_save_refusal("password");
  if (ssh_secret.kind == SecretChange::Kind::Set && core::holds_nul(ssh_secret.secret))
    return core::nul_setting_save_refusal("SSH password or passphrase");
  return std::nullopt;
}

}  // namespace

// A null pointer means that kind of tunnel is not used, and with both null there is no problem to
// report. The first broken rule is the one returned: with both tunnels given and a refused SSH
// name, the name is reported, not the choice between SSH and SSM.
std::optional<std::string> tunnel_settings_problem(core::EngineKind engine, const core::SshSettings* ssh,
                                                   const core::SsmSettings* ssm) {
  if (ssh != nullptr) {
    if (auto refused = core::ssh_name_refusal(base::trim_white_space(ssh->host), ssh->user)) {
      return std::move(refused->message);
    }
  }
  if (ssm == nullptr) return std::nullopt;
  if (ssh != nullptr) return "Pick one way to reach the server: SSH or AWS SSM.";
  if (engine == core::EngineKind::Sqlite) return "A SQLite file opens on this Mac and needs no tunnel.";
  const std::string_view target = base::trim_white_space(ssm->target);
  if (target.empty()) return "Type the instance to tunnel through.";
  if (has_white_space(target)) return "The instance ID cannot have spaces.";
  // Both go to the `aws` tool as words; a control character there is no
  // name AWS gives.
  if (ssm->profile && has_control_character(*ssm->profile)) return "The AWS profile cannot contain control characters.";
  if (ssm->region && has_control_character(*ssm->region)) return "The AWS region cannot contain control characters.";
  if (ssm->local_port == 0) return "Use a local port from 1 to 65535.";
  return std::nullopt;
}

std::optional<std::string> validate_tunnel_spec(const SavedConnection& connection) {
  // The SSH settings of a saved connection are the engine's; the core's
  // record carries the same names.
  std::optional<core::SshSettings> ssh;
  // The rules look at the host and user alone, so the fields given as {} can stay empty.
  if (connection.ssh) ssh = core::SshSettings{{}, connection.ssh->host, connection.ssh->user, connection.ssh->port, {}};
  return tunnel_settings_problem(connection.engine, ssh ? &*ssh : nullptr,
                                 connection.ssm ? &*connection.ssm : nullptr);
}

core::Result<StoreConnectionOutcome> store_saved_connection(
    const EngineState& engine, SavedConnection connection, SecretChange password, SecretChange ssh_secret,
    const std::optional<std::vector<DatabaseEnvEntry>>& database_envs, const ConnectionSaveCheck& check) {
  if (auto refusal = save_refusal(connection, password, ssh_secret)) return core::fail(std::move(*refusal));
  // The guard is kept in a variable so that it lives until the function returns, across the read
  // of the old row, the write and the updates after it.
  auto saved_state = engine.sessions->lock_saved_state();

  // A fresh id finds no row below, which makes the connection new. A given id that the store does
  // not hold is treated as new as well.
  if (is_blank(connection.id)) connection.id = base::new_random_uuid();
  // The connection's own row alone: a save costs the same among thousands.
  auto loaded = engine.store->load_connection(connection.id);
  if (!loaded) return std::unexpected(engine_error_from_state_error(loaded.error()));
  const std::optional<SavedConnection> old = std::move(*loaded);

  // A stored secret belongs to the address it was typed for: a changed
  // address must not send it to another server.
  if (old && password.kind == SecretChange::Kind::Keep && old->engine != core::EngineKind::Sqlite &&
      !same_address(*old, connection)) {
    // Moving the host from db1 to db2 with Keep ends up here. Typing the default port where none
    // was set does not, because both resolve to the same port.
    password = SecretChange::clear();
  }
  if (password.kind == SecretChange::Kind::Set && connection.engine == core::EngineKind::Sqlite) {
    // A password typed for a SQLite connection is not stored, and as Keep it does not ask for a
    // reconnect below.
    password = SecretChange::keep();
  }
  // The whole SSH record is compared, so turning SSH off or changing only its port clears the
  // secret too.
  if (old && ssh_secret.kind == SecretChange::Kind::Keep && old->ssh != connection.ssh) {
    ssh_secret = SecretChange::clear();
  }

  StoreConnectionOutcome outcome;
  outcome.is_new = !old;
  // Worked out after the secrets are settled, so a Keep that became Clear above also asks for a
  // reconnect. A new connection saved with a password gets true here as well.
  outcome.reconnect = password.kind != SecretChange::Kind::Keep || ssh_secret.kind != SecretChange::Kind::Keep ||
                      (old && !same_open_settings(*old, connection));

  if (!connection.group_id || is_blank(*connection.group_id)) {
    if (!old) {
      connection.group_id = base::new_random_uuid();
    } else if (old->group_id && !is_blank(*old->group_id)) {
      connection.group_id = old->group_id;
    } else {
      // The name from before this save is used, so renaming the connection in the same save does
      // not alter the group it gets.
      connection.group_id = old->name;
    }
  }
  // A new connection's place is read inside the write transaction, where
  // another process cannot add one meanwhile.
  if (old) connection.position = old->position;
  const bool is_new = outcome.is_new;
  // Wraps the caller's check so that it runs before a new connection's position is read. There are
  // three results: a store error, a text that refuses the save, and an empty optional that lets
  // the save go on; the first two are passed back at once.
  const ConnectionSaveCheck checked = [&check, &engine, is_new](
                                          StoreLock& held, SavedConnection& saving) -> StoreResult<std::optional<std::string>> {
    if (check) {
      auto refused = check(held, saving);
      if (!refused || *refused) return refused;
    }
    if (is_new) {
      VESK_STORE_TRY(next, engine.store->next_connection_position(held));
      saving.position = next;
    }
    return std::optional<std::string>();
  };
  auto written = engine.store->upsert_connection_checked(connection, password, ssh_secret, checked);
  if (!written) {
    // A failure of the secret store alone does not end the save: the steps below still run for the
    // stored row, and the flag tells the caller.
    if (written.error().kind() != StoreError::Kind::Secret) {
      return core::fail(engine_error_from_state_error(written.error()));
    }
    outcome.keychain_failed = true;
  } else if (*written) {
    // The store call itself succeeded, but the text it returned is the check's refusal.
    return core::fail(core::VeskError::other(std::move(**written)));
  }

  bool row_changed = false;
  if (database_envs && !database_envs->empty()) {
    auto envs = write_database_envs(engine, connection, *database_envs);
    row_changed = envs.row_changed;
    if (envs.error) return core::fail(std::move(*envs.error));
  }

  // Compared after the environments are written, because an entry for the default database may
  // have changed `connection.env`.
  if (row_changed || (old && old->env != connection.env)) refresh_session_envs(engine, connection.id);
  if (old && database_or_none(*old) != database_or_none(connection)) {
    engine.sessions->forget_current_database(connection.id);
  }
  // Agents' session grants were given for the connection as it was.
  if (old && (outcome.reconnect || row_changed || old->env != connection.env ||
              database_or_none(*old) != database_or_none(connection) || old->username != connection.username ||
              old->host != connection.host || old->port != connection.port)) {
    // The test is wider than the one for a reconnect. A changed environment ends the grants too,
    // and so does typing the default port where none was set, since the ports are compared here as
    // given.
    end_connection_grants(engine, connection.id);
  }
  // A new label matters to a running session only if its read-only flag comes out differently, so
  // the sessions are asked only when nothing above already called for a reconnect. The connection
  // is looked up again, with the one in hand used if that finds nothing.
  if (row_changed && !outcome.reconnect) {
    auto stored = find_saved_connection(engine, connection.id);
    outcome.reconnect = session_read_only_differs(engine, stored ? *stored : connection);
  }
  if (outcome.reconnect) {
    // A connect still under way was begun with the earlier settings, so it is given up for the
    // connection itself and for each of its open databases.
    engine.sessions->abandon_pending_connect(connection.id);
    for (const std::string& key : open_databases_of_connection(*engine.store, connection.id)) {
      engine.sessions->abandon_pending_connect(key);
    }
  }

  if (outcome.is_new) {
    const std::string group = connection_group_key(connection);
    auto saved = update_ui_prefs(*engine.store, *engine.shell, [&](UiPrefs& prefs) {
      show_new_connection(prefs, group, connection.id);
    });
    if (!saved) return core::fail(core::VeskError::other(std::move(saved.error())));
  }

  // Needs the id, so it comes before the connection is moved into the outcome.
  refresh_saved_connection(engine, connection.id);
  outcome.connection = std::move(connection);
  return outcome;
}

core::Result<std::vector<core::Result<StoreConnectionOutcome>>> store_new_connections(
    const EngineState& engine, std::vector<NewConnection> connections) {
  std::vector<core::Result<StoreConnectionOutcome>> outcomes;
  outcomes.reserve(connections.size());
  std::vector<NewConnectionRow> rows;
  // Refused connections have an outcome but no row, so this maps each row back to its outcome.
  // With three given and the second refused, rows 0 and 1 belong to outcomes 0 and 2.
  std::vector<std::size_t> outcome_of_row;
  for (NewConnection& given : connections) {
    if (auto refusal = save_refusal(given.connection, given.password, given.ssh_secret)) {
      outcomes.push_back(core::fail(std::move(*refusal)));
      continue;
    }
    NewConnectionRow row{std::move(given.connection), std::move(given.password), std::move(given.ssh_secret)};
    if (is_blank(row.connection.id)) row.connection.id = base::new_random_uuid();
    // A new connection has no earlier password to remove, so Clear becomes Keep; a SQLite
    // connection gets Keep whatever was given.
    if (row.password.kind != SecretChange::Kind::Set || row.connection.engine == core::EngineKind::Sqlite) {
      row.password = SecretChange::keep();
    }
    if (row.ssh_secret.kind != SecretChange::Kind::Set) row.ssh_secret = SecretChange::keep();
    if (!row.connection.group_id || is_blank(*row.connection.group_id)) row.connection.group_id = base::new_random_uuid();
    outcome_of_row.push_back(outcomes.size());
    // Holds the place in the order of the input. The connection is filled in at the end, because
    // the rows still need it until then.
    outcomes.push_back(StoreConnectionOutcome{{}, true, false, false});
    rows.push_back(std::move(row));
  }
  // With nothing accepted, neither the store nor the sidebar preferences are touched.
  if (rows.empty()) return outcomes;

  {
    // This lock covers the store save and its flags, and is released before the preferences and
    // the refresh.
    auto saved_state = engine.sessions->lock_saved_state();
    auto kept = add_connections(*engine.store, rows);
    if (!kept) return std::unexpected(engine_error_from_state_error(kept.error()));
    // One flag comes back for each row, in row order; false marks a row whose secret was not kept.
    for (std::size_t r = 0; r < rows.size(); ++r) (*outcomes[outcome_of_row[r]]).keychain_failed = !(*kept)[r];
  }

  auto shown = update_ui_prefs(*engine.store, *engine.shell, [&](UiPrefs& prefs) {
    for (const NewConnectionRow& row : rows) show_new_connection(prefs, connection_group_key(row.connection), row.connection.id);
  });
  refresh_saved_connections(engine);
  // Moves the connections out of `rows`, so it must follow the preferences update, which reads
  // their groups and ids.
  for (std::size_t r = 0; r < rows.size(); ++r) (*outcomes[outcome_of_row[r]]).connection = std::move(rows[r].connection);
  // Looked at last, so that the refresh happens whether or not the sidebar could be saved.
  if (!shown) return core::fail(core::VeskError::other(std::move(shown.error())));
  return outcomes;
}

}  // namespace vesk::engine
