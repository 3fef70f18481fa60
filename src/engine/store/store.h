#pragma once  // Notes on this area: docs/engine/store.md

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/broadcast.h"
#include "engine/connections/environment.h"
#include "engine/connections/saved_connection.h"
#include "engine/store/agent_rows.h"
#include "engine/store/connection_positions.h"
#include "engine/store/connection_rows.h"
#include "engine/store/database_settings.h"
#include "engine/store/history_entry.h"
#include "engine/store/saved_query.h"
#include "engine/store/store_change.h"
#include "engine/store/store_error.h"
#include "engine/store/store_lock.h"

struct sqlite3;

namespace vesk::engine {

class Keychain;
class SqliteStatement;

// The state store: "vesk.db" behind one connection and one lock, and the
// secret store that connection secrets go to. Opened once per process and
// shared. Every call blocks; async callers run them on the blocking pool.
class Store {
 public:
  // Creates what is missing, migrates to the current schema and leaves the
  // file in WAL mode. On failure nothing of the store is kept.
  static StoreResult<std::shared_ptr<Store>> open(const std::filesystem::path& path,
                                                  std::shared_ptr<Keychain> keychain);

  // How a role that only reads opens a "vesk.db" it cannot write to.
  enum class ReadOnlyOpen : std::uint8_t {
    // The disk is full: SQLite's shared WAL index cannot be made, so this
    // connection keeps its own (holding the file's lock while it is open)
    // and writes nothing.
    PrivateIndex,
    // The folder cannot be written: the side files SQLite needs cannot be
    // made there, and no other process can change the file meanwhile, so it
    // is read as it is. With a WAL file left beside it, that file is read
    // too.
    UnwritableFolder,
  };
  // Opens an existing state database for reading only: nothing is created,
  // migrated or changed. A file of another schema version is refused.
  static StoreResult<std::shared_ptr<Store>> open_read_only(const std::filesystem::path& path,
                                                            std::shared_ptr<Keychain> keychain, ReadOnlyOpen how);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  const std::filesystem::path& path() const { return path_; }
  const std::shared_ptr<Keychain>& keychain() const { return keychain_; }

  // Takes the lock for a group of statements; released when the value goes.
  StoreLock lock();

  // Tells every subscriber about a change of the stored state (a history row
  // added, the history cleared). A subscriber more than
  // `change_capacity` changes behind is told it lagged.
  static constexpr std::size_t change_capacity = 256;
  // Out of line: inlined into a caller, GCC 12 takes the variant's empty
  // alternative for a history row read uninitialized.
  void publish_change(StoreChange change) const;
  base::BroadcastReceiver<StoreChange> subscribe_changes() const { return changes_.subscribe(); }

  // Saved connection rows. Secrets go to the secret store outside the lock.
  StoreResult<LoadedConnections> load_connections();
  // The row of `id` alone; none when there is none, or when it cannot be
  // read as a connection (`load_connections` lists it as damaged).
  StoreResult<std::optional<SavedConnection>> load_connection(std::string_view id);
  StoreResult<void> upsert_connection(const SavedConnection& connection, const SecretChange& password,
                                      const SecretChange& ssh_secret);
  // The same save with `check` run inside its write transaction first: gives
  // the check's refusal (nothing written, nothing staged kept) or none, and
  // leaves in `connection` what the check filled in.
  StoreResult<std::optional<std::string>> upsert_connection_checked(SavedConnection& connection,
                                                                    const SecretChange& password,
                                                                    const SecretChange& ssh_secret,
                                                                    const ConnectionSaveCheck& check);
  // One past the last place of the saved connections, 0 when there are
  // none; for a new connection, inside its save's write transaction.
  StoreResult<std::int64_t> next_connection_position(StoreLock& held);
  StoreResult<void> delete_connection(std::string_view id);
  StoreResult<std::optional<std::string>> read_password(std::string_view id);
  StoreResult<std::optional<std::string>> read_ssh_secret(std::string_view id, SshAuth::Method method);
  StoreResult<void> set_connection_env(std::string_view id, std::optional<Environment> env,
                                       std::optional<bool> read_only);
  StoreResult<bool> clear_legacy_env_pending(std::string_view id);
  StoreResult<bool> legacy_env_pending(std::string_view id);
  // The ids of every connection whose legacy flag `legacy_env_pending` gives.
  StoreResult<std::set<std::string, std::less<>>> legacy_env_pending_ids();

  // Per-database settings rows.
  StoreResult<std::optional<DatabaseSettings>> connection_database(std::string_view id, std::string_view name);
  StoreResult<std::vector<DatabaseSettings>> list_connection_databases(std::string_view id);
  // Every connection's rows, each with its connection's id.
  StoreResult<std::vector<std::pair<std::string, DatabaseSettings>>> list_all_connection_databases();
  StoreResult<void> update_connection_database(std::string_view id, std::string_view name,
                                               std::optional<Environment> env, std::optional<bool> read_only);

  // Saved queries, history and agent rows.
  StoreResult<void> upsert_saved_query(const SavedQuery& query);
  StoreResult<std::vector<SavedQuery>> list_saved_queries();
  // Deleting an id no query has succeeds.
  StoreResult<void> delete_saved_query(std::string_view id);
  StoreResult<std::vector<HistoryEntry>> recent_history(std::uint64_t limit);
  // The same rows with the SQL and the title cut to their first
  // `text_chars` characters by SQLite, so a search of the window never
  // holds whole megabyte statements.
  StoreResult<std::vector<HistoryEntry>> recent_history_heads(std::uint64_t limit, std::uint64_t text_chars);
  StoreResult<std::vector<AgentActivityEntry>> recent_agent_activity(std::uint64_t limit);
  StoreResult<std::optional<AgentActivityEntry>> agent_activity_row(std::int64_t id);
  StoreResult<void> set_activity_approval(std::int64_t activity_id, std::string_view approval,
                                          std::int64_t approval_at);

 private:
  Store(std::filesystem::path path, std::shared_ptr<Keychain> keychain, sqlite3* db);

  std::filesystem::path path_;
  std::shared_ptr<Keychain> keychain_;
  // Serialises every use of `db_`: SQLite's own mutex is off.
  std::mutex mutex_;
  sqlite3* db_;
  KnownConnectionPositions positions_;
  // Statements kept prepared between calls, each used and reset only under
  // `mutex_`; finalized before `db_` closes.
  std::unique_ptr<SqliteStatement> recent_history_statement_;
  base::BroadcastSender<StoreChange> changes_;
};

}  // namespace vesk::engine
