/*
 * Keeps saved connections in SQLite and their secrets in the keychain, and holds the two in step
 * when a save is cut short. A save writes new secrets under staged names, commits the row together
 * with a marker naming them, and then promotes them to the live names; batch adds and deletes use
 * the same markers. The keychain calls made directly here run outside the store lock, which covers
 * just the SQL. Rows are read by connection_from_row and written by bind_connection, which depend
 * on one shared column order.
 */
#include "engine/store/connection_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "engine/connections/file_keychain.h"
#include "engine/connections/keychain.h"
#include "engine/store/connection_batch.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/staged_secrets.h"
#include "engine/store/store.h"
#include "engine/store/unsaved_secrets.h"

namespace vesk::engine {

namespace {

// This order fixes the indexes in connection_from_row, counted from 0, and the parameters in
// bind_connection, counted from 1: position is column 12 when read and parameter 13 when bound. A
// new column also needs an entry in the update list of upsert_sql and a higher parameter count
// there.
constexpr std::string_view connection_columns =
    "id, name, label, env, engine, host, port, username, \"database\", file, ssl, read_only, position, "
    "ssh_host, ssh_port, ssh_user, ssh_auth, ssh_key_path, tls_ca_file, tls_client_cert, tls_client_key, "
    "tls_server_name, time_zone, group_id, ssm_target, ssm_profile, ssm_region, ssm_local_port";

// Ports read from a row are held to 0 through 65535, so the later casts to 16 bits lose nothing.
constexpr std::int64_t max_port = 65535;
// A place one can still go past.
constexpr std::int64_t max_position = std::numeric_limits<std::int64_t>::max();

// Expects a value already checked against max_port; a larger one would be cut to its low 16 bits.
std::optional<std::uint16_t> as_port(std::optional<std::int64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// Reads every column first, then parses the texts with a fixed set of words. The first value that
// does not fit fails the row, and load_connection_rows turns that failure into a damaged entry.
StoreResult<SavedConnection> connection_from_row(const SqliteStatement& row) {
  VESK_STORE_TRY(id, row.text(0));
  VESK_STORE_TRY(name, row.text(1));
  VESK_STORE_TRY(label, row.optional_text(2));
  VESK_STORE_TRY(env_text, row.text(3));
  VESK_STORE_TRY(engine_text_value, row.text(4));
  VESK_STORE_TRY(host, row.text(5));
  VESK_STORE_TRY(port, row.optional_integer_in(6, 0, max_port));
  VESK_STORE_TRY(username, row.text(7));
  VESK_STORE_TRY(database, row.optional_text(8));
  VESK_STORE_TRY(file, row.optional_text(9));
  VESK_STORE_TRY(ssl_text, row.text(10));
  VESK_STORE_TRY(read_only, row.integer(11));
  VESK_STORE_TRY(position, row.integer(12));
  VESK_STORE_TRY(ssh_host, row.optional_text(13));
  VESK_STORE_TRY(ssh_port, row.optional_integer_in(14, 0, max_port));
  VESK_STORE_TRY(ssh_user, row.optional_text(15));
  VESK_STORE_TRY(ssh_auth, row.optional_text(16));
  VESK_STORE_TRY(ssh_key_path, row.optional_text(17));
  VESK_STORE_TRY(tls_ca_file, row.optional_text(18));
  VESK_STORE_TRY(tls_client_cert, row.optional_text(19));
  VESK_STORE_TRY(tls_client_key, row.optional_text(20));
  VESK_STORE_TRY(tls_server_name, row.optional_text(21));
  VESK_STORE_TRY(time_zone, row.optional_text(22));
  VESK_STORE_TRY(group_id, row.optional_text(23));
  VESK_STORE_TRY(ssm_target, row.optional_text(24));
  VESK_STORE_TRY(ssm_profile, row.optional_text(25));
  VESK_STORE_TRY(ssm_region, row.optional_text(26));
  VESK_STORE_TRY(ssm_local_port, row.optional_integer_in(27, 0, max_port));

  SavedConnection connection;
  const auto env = parse_environment_text(env_text);
  if (!env) return store_fail(StoreError::corrupt("env " + env_text));
  const auto engine = parse_engine_text(engine_text_value);
  if (!engine) return store_fail(StoreError::corrupt("engine " + engine_text_value));
  const auto ssl = parse_ssl_mode_text(ssl_text);
  if (!ssl) return store_fail(StoreError::corrupt("ssl " + ssl_text));

  // The host decides whether the connection has SSH settings. Without one the other SSH columns
  // are ignored; with one, a missing port or user makes the row corrupt.
  if (ssh_host) {
    if (!ssh_port) return store_fail(StoreError::corrupt("SSH port"));
    if (!ssh_user) return store_fail(StoreError::corrupt("SSH user"));
    const auto method = parse_ssh_auth_text(ssh_auth.value_or(""));
    std::optional<SshAuth> auth;
    // A key needs its path, while an agent may go without one. Any combination not listed here
    // leaves auth empty and is reported as corrupt below.
    if (method == SshAuth::Method::Password) {
      auth = SshAuth::password();
    } else if (method == SshAuth::Method::Key && ssh_key_path) {
      auth = SshAuth::key(std::move(*ssh_key_path));
    } else if (method == SshAuth::Method::Agent) {
      auth = SshAuth::agent(std::move(ssh_key_path));
    }
    if (!auth) return store_fail(StoreError::corrupt("SSH authentication"));
    connection.ssh = SshSettings{std::move(*ssh_host), static_cast<std::uint16_t>(*ssh_port), std::move(*ssh_user),
                                 std::move(*auth)};
  }
  // The target plays the part the host plays for SSH: without it the other three SSM columns are
  // ignored, and with it each of them may still be null.
  if (ssm_target) {
    connection.ssm = SsmSettings{std::move(*ssm_target), std::move(ssm_profile), std::move(ssm_region),
                                 as_port(ssm_local_port)};
  }

  connection.id = std::move(id);
  connection.name = std::move(name);
  connection.label = std::move(label);
  connection.env = *env;
  connection.engine = *engine;
  connection.host = std::move(host);
  connection.port = as_port(port);
  connection.username = std::move(username);
  connection.database = std::move(database);
  connection.file = std::move(file);
  connection.ssl = *ssl;
  // Any stored number but 0 counts as read-only.
  connection.read_only = read_only != 0;
  connection.position = position;
  connection.tls_ca_file = std::move(tls_ca_file);
  connection.tls_client_cert = std::move(tls_client_cert);
  connection.tls_client_key = std::move(tls_client_key);
  connection.tls_server_name = std::move(tls_server_name);
  connection.time_zone = std::move(time_zone);
  connection.group_id = std::move(group_id);
  return connection;
}

// Binds all 28 parameters each time, with null for SSH or SSM settings the connection lacks. An
// update thus clears the columns of a tunnel that was removed, and a statement run again carries
// nothing over from the row before.
StoreResult<void> bind_connection(SqliteStatement& stmt, const SavedConnection& c) {
  const auto port = [](std::optional<std::uint16_t> p) {
    return p ? std::optional<std::int64_t>(*p) : std::nullopt;
  };
  std::optional<std::string> ssh_host, ssh_user, ssh_auth, ssh_key_path;
  std::optional<std::int64_t> ssh_port;
  if (c.ssh) {
    ssh_host = c.ssh->host;
    ssh_port = c.ssh->port;
    ssh_user = c.ssh->user;
    ssh_auth = std::string(ssh_auth_text(c.ssh->auth.method));
    // A key path left in the settings from another method is not stored with password
    // authentication.
    if (c.ssh->auth.method != SshAuth::Method::Password) ssh_key_path = c.ssh->auth.key_path;
  }
  std::optional<std::string> ssm_target, ssm_profile, ssm_region;
  std::optional<std::int64_t> ssm_local_port;
  if (c.ssm) {
    ssm_target = c.ssm->target;
    ssm_profile = c.ssm->profile;
    ssm_region = c.ssm->region;
    ssm_local_port = port(c.ssm->local_port);
  }
  StoreResult<void> bound;
  // The three helpers do nothing once a bind has failed, so the long list below needs no checks of
  // its own and the first error is returned.
  const auto text = [&](int index, std::string_view value) {
    if (bound) bound = stmt.bind_text(index, value);
  };
  const auto opt_text = [&](int index, const std::optional<std::string>& value) {
    if (bound) bound = stmt.bind_optional_text(index, value);
  };
  const auto opt_int = [&](int index, std::optional<std::int64_t> value) {
    if (bound) bound = stmt.bind_optional_int(index, value);
  };
  text(1, c.id);
  text(2, c.name);
  opt_text(3, c.label);
  text(4, environment_text(c.env));
  text(5, engine_text(c.engine));
  text(6, c.host);
  opt_int(7, port(c.port));
  text(8, c.username);
  opt_text(9, c.database);
  opt_text(10, c.file);
  text(11, ssl_mode_text(c.ssl));
  opt_int(12, c.read_only ? 1 : 0);
  opt_int(13, c.position);
  opt_text(14, ssh_host);
  opt_int(15, ssh_port);
  opt_text(16, ssh_user);
  opt_text(17, ssh_auth);
  opt_text(18, ssh_key_path);
  opt_text(19, c.tls_ca_file);
  opt_text(20, c.tls_client_cert);
  opt_text(21, c.tls_client_key);
  opt_text(22, c.tls_server_name);
  opt_text(23, c.time_zone);
  opt_text(24, c.group_id);
  opt_text(25, ssm_target);
  opt_text(26, ssm_profile);
  opt_text(27, ssm_region);
  opt_int(28, ssm_local_port);
  return bound;
}

// The plain form updates an existing row with the same id, through pairs such as name =
// excluded.name. The id is missing from the list because it is the conflict key.
// legacy_env_pending is not named at all, so an update leaves that flag as it was. With
// insert_only an id already present is a constraint error, which is what add_connections relies
// on.
std::string upsert_sql(bool insert_only = false) {
  static constexpr std::string_view columns[] = {
      "name", "label", "env", "engine", "host", "port", "username", "\"database\"", "file", "ssl", "read_only",
      "position", "ssh_host", "ssh_port", "ssh_user", "ssh_auth", "ssh_key_path", "tls_ca_file", "tls_client_cert",
      "tls_client_key", "tls_server_name", "time_zone", "group_id", "ssm_target", "ssm_profile", "ssm_region",
      "ssm_local_port"};
  std::string sql = "INSERT INTO connections (";
  sql.append(connection_columns).append(") VALUES (");
  // The count has to equal the number of names in connection_columns, or SQLite refuses to prepare
  // the statement.
  for (int i = 1; i <= 28; ++i) sql.append(i > 1 ? ", ?" : "?").append(std::to_string(i));
  if (insert_only) return sql.append(")");
  sql.append(") ON CONFLICT(id) DO UPDATE SET ");
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    if (i > 0) sql.append(", ");
    sql.append(columns[i]).append(" = excluded.").append(columns[i]);
  }
  return sql;
}

// Runs a statement whose one parameter is the connection id.
StoreResult<void> run_with_id(sqlite3* db, std::string_view sql, std::string_view id) {
  auto stmt = SqliteStatement::prepare(db, sql);
  if (!stmt) return store_fail(std::move(stmt.error()));
  if (auto bound = stmt->bind_text(1, id); !bound) return bound;
  return stmt->run();
}

// What apply_database_rule compares with the new values. The environment stays plain text, so an
// old row with an unknown one can still be saved over.
struct PreviousRow {
  std::string env;
  std::optional<std::string> database;
  bool read_only = false;
};

// Empty when there is no row, when the row has no SSH host, or when its method is null; the caller
// then has no old SSH secret to remove.
StoreResult<std::optional<std::string>> previous_ssh_method(sqlite3* db, std::string_view id) {
  auto stmt = SqliteStatement::prepare(db, "SELECT ssh_auth FROM connections WHERE id = ?1 AND ssh_host IS NOT NULL");
  if (!stmt) return store_fail(std::move(stmt.error()));
  if (auto bound = stmt->bind_text(1, id); !bound) return store_fail(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return store_fail(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  return stmt->optional_text(0);
}

// An empty optional means that the id is new, which apply_database_rule treats differently from an
// edit.
StoreResult<std::optional<PreviousRow>> previous_row(sqlite3* db, std::string_view id) {
  auto stmt = SqliteStatement::prepare(db, "SELECT env, \"database\", read_only FROM connections WHERE id = ?1");
  if (!stmt) return store_fail(std::move(stmt.error()));
  if (auto bound = stmt->bind_text(1, id); !bound) return store_fail(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return store_fail(std::move(row.error()));
  if (!*row) return std::optional<PreviousRow>();
  VESK_STORE_TRY(env, stmt->text(0));
  VESK_STORE_TRY(database, stmt->optional_text(1));
  VESK_STORE_TRY(read_only, stmt->integer(2));
  return std::optional<PreviousRow>(PreviousRow{std::move(env), std::move(database), read_only != 0});
}

// The caller must have checked that settings.env holds a value, since it is dereferenced here. A
// missing read_only binds null, and COALESCE then keeps the connection's own value.
StoreResult<void> copy_database_settings_onto_connection(sqlite3* db, std::string_view id,
                                                         const DatabaseSettings& settings) {
  auto stmt = SqliteStatement::prepare(
      db, "UPDATE connections SET env = ?2, read_only = COALESCE(?3, read_only) WHERE id = ?1");
  if (!stmt) return store_fail(std::move(stmt.error()));
  StoreResult<void> bound = stmt->bind_text(1, id);
  if (bound) bound = stmt->bind_text(2, environment_text(*settings.env));
  if (bound) {
    bound = stmt->bind_optional_int(
        3, settings.read_only ? std::optional<std::int64_t>(*settings.read_only ? 1 : 0) : std::nullopt);
  }
  if (!bound) return bound;
  return stmt->run();
}

// Keeps the connection's default database and its own settings in step.
StoreResult<void> apply_database_rule(StoreLock& held, const SavedConnection& c,
                                      const std::optional<PreviousRow>& previous) {
  // A SQLite connection is left out of the rule: it gets neither a database row nor the pending
  // flag.
  if (c.engine == core::EngineKind::Sqlite) return {};
  std::optional<std::string> target;
  // An empty database name counts as having no default database.
  if (c.database && !c.database->empty()) target = c.database;

  if (!previous) {
    if (target) {
      // fall through to the database row step
    } else {
      // A new connection without a default database has no database row to carry its settings, so
      // it is only flagged.
      return run_with_id(held.db(), "UPDATE connections SET legacy_env_pending = 1 WHERE id = ?1", c.id);
    }
  } else {
    // An edit that leaves environment, default database and read-only alone, such as a new name or
    // host, does not touch the database's settings.
    const bool unchanged = previous->env == environment_text(c.env) && previous->database == c.database &&
                           previous->read_only == c.read_only;
    if (!target || unchanged) return {};
  }

  auto found = query_connection_database(held, c.id, *target);
  if (!found) return store_fail(std::move(found.error()));
  // A database without a row starts from blank settings, which the lines below fill from the
  // connection.
  DatabaseSettings settings = found->value_or(DatabaseSettings{*target, std::nullopt, std::nullopt, false});
  const bool database_changed = previous && previous->database != c.database;
  // The direction depends on what was edited. Moving the default from app to billing, where
  // billing already has an environment, copies billing's settings onto the connection row; c
  // itself is not changed. Editing the environment while the default stays app writes the
  // connection's values to app's row instead.
  if (database_changed && settings.env) return copy_database_settings_onto_connection(held.db(), c.id, settings);
  settings.env = c.env;
  settings.read_only = c.read_only;
  return write_connection_database(held, c.id, settings);
}

}  // namespace

// Names the keychain entry that belongs to a method. An SSH agent has no entry, so callers skip
// the keychain for it.
std::optional<std::string_view> ssh_secret_kind(SshAuth::Method method) {
  switch (method) {
    case SshAuth::Method::Password: return ssh_password_secret;
    case SshAuth::Method::Key: return ssh_passphrase_secret;
    case SshAuth::Method::Agent: return std::nullopt;
  }
  return std::nullopt;
}

// The caller holds the lock. A row that cannot be turned into a connection is listed as damaged
// and the loop goes on, so it does not hide the others; an error from the query itself ends the
// whole load.
StoreResult<LoadedConnections> load_connection_rows(StoreLock& held) {
  std::string sql = "SELECT ";
  sql.append(connection_columns).append(" FROM connections ORDER BY position, name, id");
  auto stmt = SqliteStatement::prepare(held.db(), sql);
  if (!stmt) return store_fail(std::move(stmt.error()));
  LoadedConnections loaded;
  for (;;) {
    auto row = stmt->step();
    if (!row) return store_fail(std::move(row.error()));
    if (!*row) break;
    auto connection = connection_from_row(*stmt);
    if (connection) {
      loaded.connections.push_back(std::move(*connection));
    } else {
      // Id and name are read leniently because a strict read of one of them may be the very thing
      // that failed.
      loaded.damaged.push_back({stmt->lenient_text(0), stmt->lenient_text(1), connection.error().what()});
    }
  }
  return loaded;
}

// Must run inside the write transaction that will insert the row. Outside it another process could
// take the same place between this read and the insert.
StoreResult<std::int64_t> Store::next_connection_position(StoreLock& held) {
  // SQLite changes this number for a connection when another one has committed to the file, which
  // is how a remembered place is found to be out of date.
  VESK_STORE_TRY(version_stmt, SqliteStatement::prepare(held.db(), "PRAGMA data_version"));
  VESK_STORE_TRY(version_row, version_stmt.step());
  if (!version_row) return store_fail(StoreError::sqlite_last(held.db()));
  VESK_STORE_TRY(version, version_stmt.integer(0));
  std::optional<std::int64_t> last;
  // A remembered place equal to the integer maximum is not used, as adding one would overflow. The
  // query then reads the same place, and its range check fails the save.
  if (auto known = positions_.largest(held.db(), version); known && *known < max_position) {
    last = *known;
  } else {
    VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), "SELECT MAX(position) FROM connections"));
    VESK_STORE_TRY(row, stmt.step());
    if (row) {
      VESK_STORE_TRY(read, stmt.optional_integer_in(0, std::numeric_limits<std::int64_t>::min(), max_position - 1));
      last = read;
    }
  }
  // MAX over an empty table gives one row holding null, so the first connection gets 0. With 41 as
  // the largest place the next is 42.
  const std::int64_t next = last ? *last + 1 : 0;
  // Noted before the row exists; it becomes the remembered largest place only if the save reports
  // a commit at exactly this position.
  positions_.expect(next, version);
  return next;
}

StoreResult<LoadedConnections> Store::load_connections() {
  auto held = lock();
  return load_connection_rows(held);
}

StoreResult<std::optional<SavedConnection>> Store::load_connection(std::string_view id) {
  auto held = lock();
  std::string sql = "SELECT ";
  sql.append(connection_columns).append(" FROM connections WHERE id = ?1");
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), sql));
  if (auto bound = stmt.bind_text(1, id); !bound) return store_fail(std::move(bound.error()));
  VESK_STORE_TRY(row, stmt.step());
  if (!row) return std::optional<SavedConnection>();
  auto connection = connection_from_row(stmt);
  // A row that cannot be read gives the same empty result as a missing one. load_connections is
  // the call that tells them apart.
  if (!connection) return std::optional<SavedConnection>();
  return std::optional<SavedConnection>(std::move(*connection));
}

namespace {

StoreResult<void> exec_sql(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return store_fail(StoreError::sqlite_last(db));
  return {};
}

}  // namespace

// Works on a copy, because the checked save takes a connection that its check may change. With no
// check there can be no refusal, so only the error needs passing on.
StoreResult<void> Store::upsert_connection(const SavedConnection& connection, const SecretChange& password,
                                           const SecretChange& ssh_secret) {
  SavedConnection saved = connection;
  auto done = upsert_connection_checked(saved, password, ssh_secret, {});
  if (!done) return store_fail(std::move(done.error()));
  return {};
}

// Returns the check's refusal text, or an empty optional once saved. An error does not prove that
// the row was not written: a secret that could not be stored is reported after the row has been
// committed.
StoreResult<std::optional<std::string>> Store::upsert_connection_checked(SavedConnection& connection,
                                                                         const SecretChange& password,
                                                                         const SecretChange& ssh_secret,
                                                                         const ConnectionSaveCheck& check) {
  // New secrets wait under staged entries while the rows and a marker naming
  // those entries commit in one transaction; only then do they replace the
  // live ones. A save cut short anywhere leaves the old connection whole
  // (no marker: the next start drops the staged entries) or the new one
  // whole (the start finishes the move), never a changed address with the
  // old password. The secret store may block (a prompt, the disk): never
  // under the lock.
  const auto kind = connection.ssh ? ssh_secret_kind(connection.ssh->auth.method) : std::nullopt;
  StagedSecrets staged{connection.id, new_staged_token(), {}, {}};
  // What each staged kind must read once its move is done.
  std::vector<std::pair<std::string_view, std::string_view>> expected;
  // A secret that could not be staged does not stop the save; it is
  // reported after it.
  StoreResult<void> secrets;
  // An earlier save of this connection may have left a marker, and it is settled before new
  // entries are staged. A save that keeps its secrets skips this, as does an SSH secret given for
  // a method that has none.
  if (password.kind != SecretChange::Kind::Keep || (kind && ssh_secret.kind != SecretChange::Kind::Keep)) {
    secrets = finish_earlier_staged_secrets(*this, *keychain_, connection.id);
  }
  // Set writes the secret under its staged name now. Clear is merely noted, so the live secret
  // stays until the row has committed. A secret that fails to stage is not listed, so the marker
  // does not name it, and the first such error is kept.
  auto stage = [&](std::string_view secret_kind, const SecretChange& change) {
    switch (change.kind) {
      case SecretChange::Kind::Keep: return;
      case SecretChange::Kind::Clear: staged.clear.emplace_back(secret_kind); return;
      case SecretChange::Kind::Set: break;
    }
    auto done = keychain_->set_secret(connection.id, staged_secret_kind(secret_kind, staged.token), change.secret);
    if (done) {
      staged.set.emplace_back(secret_kind);
      expected.emplace_back(secret_kind, change.secret);
    } else if (secrets) {
      secrets = store_fail(store_error_from_secret(done.error()));
    }
  };
  stage(password_secret, password);
  if (kind) stage(*kind, ssh_secret);
  connection_save_fault_at(ConnectionSavePoint::Staged);

  std::optional<std::string> old_method;
  std::optional<std::string> refusal;
  StoreResult<void> written = [&]() -> StoreResult<void> {
    auto held = lock();
    // IMMEDIATE takes SQLite's write lock at the start, so what the check and the reads below see
    // still holds at the commit.
    if (auto begun = exec_sql(held.db(), "BEGIN IMMEDIATE"); !begun) return begun;
    positions_.begin_save();
    auto rows = [&]() -> StoreResult<void> {
      if (check) {
        // The check gets the connection itself, before it is bound, so a change it makes reaches
        // the stored row. What it reads through held belongs to this same transaction.
        auto checked = check(held, connection);
        if (!checked) return store_fail(std::move(checked.error()));
        if (*checked) {
          refusal = std::move(*checked);
          // A refusal ends the transaction but counts as success here; the refusal variable tells
          // the code after the lambda that nothing was written.
          return exec_sql(held.db(), "ROLLBACK");
        }
      }
      // The old method and the old row have to be read before the upsert below replaces them.
      auto method = previous_ssh_method(held.db(), connection.id);
      if (!method) return store_fail(std::move(method.error()));
      old_method = std::move(*method);
      auto previous = previous_row(held.db(), connection.id);
      if (!previous) return store_fail(std::move(previous.error()));
      auto stmt = SqliteStatement::prepare(held.db(), upsert_sql());
      if (!stmt) return store_fail(std::move(stmt.error()));
      if (auto bound = bind_connection(*stmt, connection); !bound) return bound;
      if (auto done = stmt->run(); !done) return done;
      if (auto kept = apply_database_rule(held, connection, *previous); !kept) return kept;
      // Marker and row commit together, so the promotion can be finished later from the marker
      // alone. A save that changes no secret writes none.
      if (!staged.empty()) {
        if (auto marked = write_staged_marker(held, staged); !marked) return marked;
      }
      if (auto committed = exec_sql(held.db(), "COMMIT"); !committed) return committed;
      // Nothing after the check moved a place but the row's own.
      positions_.committed(held.db(), connection.position);
      return {};
    }();
    // Autocommit is off while a transaction is open. Some errors make SQLite roll back by itself,
    // and a second ROLLBACK would then fail; a COMMIT that failed because the file was busy leaves
    // the transaction open.
    if (!rows && !sqlite3_get_autocommit(held.db())) (void)exec_sql(held.db(), "ROLLBACK");
    return rows;
  }();
  // No new row was committed in either case, so the staged entries are dropped and the live
  // secrets stay with the old row.
  if (!written || refusal) {
    drop_staged_secrets(*keychain_, staged);
    if (!written) return store_fail(std::move(written.error()));
    return refusal;
  }
  connection_save_fault_at(ConnectionSavePoint::Committed);
  PlacedSecrets placed;
  if (!staged.empty()) {
    // Left unfinished, the marker stays and the next settle finishes it.
    if (auto promoted = promote_staged_secrets(*this, *keychain_, staged, &placed); !promoted && secrets) {
      secrets = std::move(promoted);
    }
  }
  // Only what the secret file holds now counts as saved: a save must never
  // say its password is kept when something else took it away meanwhile. A
  // kind this save's own move placed was read and written under the file's
  // lock just now; any other is read again.
  for (const auto& [kind, secret] : expected) {
    if (!secrets) break;
    const auto is_this = [&](const auto& item) { return item.first == kind && item.second == secret; };
    if (std::ranges::any_of(placed, is_this)) continue;
    auto stored = keychain_->get_secret(connection.id, kind);
    if (!stored) {
      secrets = store_fail(store_error_from_secret(stored.error()));
    } else if (!*stored || **stored != secret) {
      secrets = store_fail(StoreError::secret("the saved secret is not in the secret store"));
    }
  }
  // The row is already committed at this point. The error tells the caller that a secret is not
  // known to be stored, and the old method's secret is left in place.
  if (!secrets) return store_fail(std::move(secrets.error()));

  std::optional<std::string_view> stale;
  if (old_method == "password") stale = ssh_password_secret;
  if (old_method == "key") stale = ssh_passphrase_secret;
  // Changing from password to key removes the old SSH password. Dropping SSH or moving to an agent
  // leaves kind empty, which also differs from stale, so the secret goes then too. An unchanged
  // method removes nothing.
  if (stale && stale != kind) {
    // A leftover secret of the old method is only clutter; failing to remove
    // it must not fail the save.
    (void)keychain_->delete_secret(connection.id, *stale);
  }
  return std::optional<std::string>();
}

// Returns one flag for each row, in the order given, and writes the places it assigns back into
// rows. A database error fails the whole batch, while a secret that was not stored just turns its
// row's flag false.
StoreResult<std::vector<bool>> add_connections(Store& store, std::vector<NewConnectionRow>& rows) {
  Keychain& keychain = *store.keychain();
  // The single save's protocol, each step made once for the whole batch:
  // rewriting the secret file for every connection would cost each
  // connection the whole file twice.
  const std::string token = new_staged_token();
  // staged and owner run in parallel: with secrets on rows 0 and 2 of three, staged has two
  // entries and owner is 0, 2. Both must grow and be cleared together.
  std::vector<StagedSecrets> staged;
  std::vector<SecretItem> items;
  std::vector<std::size_t> owner;  // the row of each staged save
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const NewConnectionRow& row = rows[i];
    StagedSecrets one{row.connection.id, token, {}, {}};
    const auto add = [&](std::string_view kind, const SecretChange& change) {
      // A new connection has nothing to clear or keep, so only Set stages an entry.
      if (change.kind != SecretChange::Kind::Set) return;
      items.push_back({row.connection.id, staged_secret_kind(kind, token), change.secret});
      one.set.emplace_back(kind);
    };
    add(password_secret, row.password);
    if (const auto ssh_kind = row.connection.ssh ? ssh_secret_kind(row.connection.ssh->auth.method) : std::nullopt) {
      add(*ssh_kind, row.ssh_secret);
    }
    if (one.empty()) continue;
    staged.push_back(std::move(one));
    owner.push_back(i);
  }
  // Rows without secrets have nothing to lose and start as true. Rows with secrets start as false
  // and turn true only after the check at the end.
  std::vector<bool> kept(rows.size(), true);
  for (const std::size_t i : owner) kept[i] = false;
  // Not staged, the secrets are not saved; the rows still are.
  if (auto done = set_secrets(keychain, items); !done) {
    // Clears up whatever part was written. With staged empty no markers are written either, and
    // the flags set to false above stand as the answer.
    drop_staged_batch(keychain, staged);
    staged.clear();
    owner.clear();
  }
  connection_save_fault_at(ConnectionSavePoint::Staged);

  StoreResult<void> written = [&]() -> StoreResult<void> {
    auto held = store.lock();
    if (auto begun = exec_sql(held.db(), "BEGIN IMMEDIATE"); !begun) return begun;
    auto all = [&]() -> StoreResult<void> {
      // Read once for the batch: with 7 as the largest place, three rows get 8, 9 and 10.
      VESK_STORE_TRY(next, store.next_connection_position(held));
      // Insert only, so an id already in the table stops the batch and the rows before it are
      // rolled back.
      VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), upsert_sql(true)));
      for (NewConnectionRow& row : rows) {
        row.connection.position = next++;
        // One prepared statement serves all rows; SQLite needs it reset before it can be bound and
        // run again.
        stmt.reset();
        if (auto bound = bind_connection(stmt, row.connection); !bound) return bound;
        if (auto done = stmt.run(); !done) return done;
        if (auto kept_rule = apply_database_rule(held, row.connection, std::nullopt); !kept_rule) return kept_rule;
      }
      for (const StagedSecrets& one : staged) {
        if (auto marked = write_staged_marker(held, one); !marked) return marked;
      }
      // The largest place is not learned: the rows went past the one
      // expected, which the update hook heard, so the next save reads it
      // again.
      return exec_sql(held.db(), "COMMIT");
    }();
    if (!all && !sqlite3_get_autocommit(held.db())) (void)exec_sql(held.db(), "ROLLBACK");
    return all;
  }();
  if (!written) {
    drop_staged_batch(keychain, staged);
    return store_fail(std::move(written.error()));
  }
  connection_save_fault_at(ConnectionSavePoint::Committed);
  // Holds both for a batch without secrets, where all flags are true, and for one whose staging
  // failed, where the owners' flags are false.
  if (staged.empty()) return kept;

  std::vector<PlacedSecrets> placed;
  // Left unfinished, the markers stay and the next settle finishes them.
  if (auto promoted = promote_staged_batch(store, keychain, staged, &placed); !promoted) return kept;
  // As a single save does: only what the secret file holds counts as
  // saved. A secret this move placed was read and written under the file's
  // lock just now; any other is read again.
  for (std::size_t s = 0; s < staged.size(); ++s) {
    const NewConnectionRow& row = rows[owner[s]];
    bool all_kept = true;
    for (const std::string& kind : staged[s].set) {
      // Staging added the password and at most one SSH kind, so any kind other than the password
      // means the SSH secret.
      const SecretChange& change = kind == password_secret ? row.password : row.ssh_secret;
      const auto is_this = [&](const auto& item) { return item.first == kind && item.second == change.secret; };
      if (std::ranges::any_of(placed[s], is_this)) continue;
      auto stored = keychain.get_secret(row.connection.id, kind);
      if (!stored || !*stored || **stored != change.secret) all_kept = false;
    }
    // One missing or different secret is enough to turn the flag of the whole row false.
    kept[owner[s]] = all_kept;
  }
  return kept;
}

StoreResult<void> Store::delete_connection(std::string_view id) {
  // The rows go in one transaction with a marker that clears every secret
  // kind of the connection; the secrets go after the commit, then the
  // marker. A process killed in between leaves the marker, which the next
  // start finishes: a secret is only ever removed because a marker names
  // it, never because a copy of the store lacks its row.
  StagedSecrets cleared{std::string(id), new_staged_token(), {}, {}};
  // All three kinds are cleared whatever the current SSH method is, so a secret left from an
  // earlier method goes as well.
  for (const auto kind : {password_secret, ssh_password_secret, ssh_passphrase_secret}) cleared.clear.emplace_back(kind);
  std::optional<StagedSecrets> earlier;
  StoreResult<void> written = [&]() -> StoreResult<void> {
    auto held = lock();
    if (auto begun = exec_sql(held.db(), "BEGIN IMMEDIATE"); !begun) return begun;
    auto rows = [&]() -> StoreResult<void> {
      // Read before this delete writes its own marker for the same id, so the entries an
      // unfinished save staged can still be found and dropped after the commit.
      VESK_STORE_TRY(previous, read_staged_marker(held, id));
      earlier = std::move(previous);
      // An id another program stored as a blob is the same id to the owner,
      // who saw it listed.
      if (auto done = run_with_id(held.db(), "DELETE FROM connections WHERE id = ?1 OR CAST(id AS TEXT) = ?1", id);
          !done) {
        return done;
      }
      if (auto done = run_with_id(held.db(),
                                  "DELETE FROM connection_databases"
                                  " WHERE connection_id = ?1 OR CAST(connection_id AS TEXT) = ?1",
                                  id);
          !done) {
        return done;
      }
      if (auto marked = write_staged_marker(held, cleared); !marked) return marked;
      return exec_sql(held.db(), "COMMIT");
    }();
    if (!rows && !sqlite3_get_autocommit(held.db())) (void)exec_sql(held.db(), "ROLLBACK");
    return rows;
  }();
  if (!written) return written;
  connection_save_fault_at(ConnectionSavePoint::Committed);
  // What an unfinished save of the connection staged is no one's now.
  if (earlier) drop_staged_secrets(*keychain_, *earlier);
  // The rows are already gone when this runs, so an error here concerns the secrets alone.
  return promote_staged_secrets(*this, *keychain_, cleared);
}

StoreResult<std::optional<std::string>> Store::read_password(std::string_view id) {
  auto secret = keychain_->get_secret(id, password_secret);
  if (!secret) return store_fail(store_error_from_secret(secret.error()));
  return std::move(*secret);
}

// A method without a secret gives an empty result without asking the keychain.
StoreResult<std::optional<std::string>> Store::read_ssh_secret(std::string_view id, SshAuth::Method method) {
  const auto kind = ssh_secret_kind(method);
  if (!kind) return std::optional<std::string>();
  auto secret = keychain_->get_secret(id, *kind);
  if (!secret) return store_fail(store_error_from_secret(secret.error()));
  return std::move(*secret);
}

// The two missing values are treated differently: no environment writes Dev, while no read_only
// keeps what the row has. Neither the database settings nor the pending flag is touched.
StoreResult<void> Store::set_connection_env(std::string_view id, std::optional<Environment> env,
                                            std::optional<bool> read_only) {
  auto held = lock();
  auto stmt = SqliteStatement::prepare(
      held.db(), "UPDATE connections SET env = ?2, read_only = COALESCE(?3, read_only) WHERE id = ?1");
  if (!stmt) return store_fail(std::move(stmt.error()));
  StoreResult<void> bound = stmt->bind_text(1, id);
  if (bound) bound = stmt->bind_text(2, environment_text(env.value_or(Environment::Dev)));
  if (bound) bound = stmt->bind_optional_int(3, read_only ? std::optional<std::int64_t>(*read_only) : std::nullopt);
  if (!bound) return bound;
  return stmt->run();
}

// The condition on the old value makes the change count an answer: the first call on a flagged
// connection returns true, a second one false.
StoreResult<bool> Store::clear_legacy_env_pending(std::string_view id) {
  auto held = lock();
  auto done = run_with_id(held.db(), "UPDATE connections SET legacy_env_pending = 0 WHERE id = ?1 AND legacy_env_pending = 1", id);
  if (!done) return store_fail(std::move(done.error()));
  // The count belongs to the last statement on this SQLite connection, so it is read while the
  // lock is still held.
  return sqlite_changes(held.db()) > 0;
}

StoreResult<bool> Store::legacy_env_pending(std::string_view id) {
  auto held = lock();
  auto stmt = SqliteStatement::prepare(held.db(), "SELECT legacy_env_pending FROM connections WHERE id = ?1");
  if (!stmt) return store_fail(std::move(stmt.error()));
  if (auto bound = stmt->bind_text(1, id); !bound) return store_fail(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return store_fail(std::move(row.error()));
  if (!*row) return false;
  // A flag that cannot be read as an integer counts as not pending, as does a missing row above.
  return stmt->integer(0).value_or(0) == 1;
}

StoreResult<std::set<std::string, std::less<>>> Store::legacy_env_pending_ids() {
  auto held = lock();
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), "SELECT id FROM connections WHERE legacy_env_pending = 1"));
  // The transparent comparison lets callers look up a string_view without building a string.
  std::set<std::string, std::less<>> ids;
  for (;;) {
    VESK_STORE_TRY(row, stmt.step());
    if (!row) break;
    VESK_STORE_TRY(id, stmt.text(0));
    ids.insert(std::move(id));
  }
  return ids;
}

core::Result<SavedSecrets> read_saved_secret(Store& store, std::string_view connection_key,
                                             std::optional<SshAuth::Method> ssh_method, core::EngineKind engine) {
  // Takes the part of the key before the first @: both abc@reports and plain abc give abc, since a
  // failed find makes substr take the whole key. The result is a view into connection_key.
  const auto id = connection_key.substr(0, connection_key.find('@'));
  SavedSecrets secrets;
  // A SQLite connection is not asked for a password, so its field stays at its default.
  if (engine != core::EngineKind::Sqlite) {
    auto password = store.keychain()->get_secret(id, password_secret);
    // The keychain's own error is replaced by a fixed sentence, so its details do not reach the
    // caller.
    if (!password) return core::fail(core::VeskError::other("Could not read the saved password from the Keychain"));
    secrets.password = std::move(*password);
  }
  // Without an SSH method, or with an agent, the SSH secret stays at its default and the keychain
  // is not asked.
  if (const auto kind = ssh_method ? ssh_secret_kind(*ssh_method) : std::nullopt) {
    auto secret = store.keychain()->get_secret(id, *kind);
    if (!secret) return core::fail(core::VeskError::other("Could not read the saved SSH secret from the Keychain"));
    secrets.ssh_secret = std::move(*secret);
  }
  return secrets;
}

}  // namespace vesk::engine
