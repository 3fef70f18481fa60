/*
 * The list of open databases is changed here under the saved-state lock, by reading it whole,
 * altering it and writing it back. Opening only records the database and returns its key, without
 * connecting. Closing runs the other way round: the session is disconnected first, and the list is
 * touched only once that has succeeded.
 */
#include "engine/connections/open_database.h"

#include <algorithm>

#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/open_databases.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/shell/close_tabs.h"

namespace vesk::engine {

core::Result<std::string> open_database(const EngineState& engine, std::string_view connection,
                                        std::string_view database) {
  const std::string_view id = connection_id_of_key(connection);
  const std::string name(base::trim_white_space(database));
  if (name.empty()) return std::unexpected(core::VeskError::other("Name a database to open"));
  auto saved = find_saved_connection(engine, id);
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (saved->engine == core::EngineKind::Sqlite) {
    return std::unexpected(core::VeskError::other("A SQLite file is one database"));
  }
  bool added = false;
  {
    auto held = engine.sessions->lock_saved_state();
    std::vector<OpenDatabase> list = read_open_databases(*engine.store);
    // The name is compared exactly after trimming, so "Sales" and "sales" are two databases.
    const bool present = std::ranges::any_of(
        list, [&](const OpenDatabase& entry) { return entry.connection == id && entry.database == name; });
    if (!present) {
      list.push_back(OpenDatabase{std::string(id), name});
      if (auto saved_list = save_open_databases(*engine.store, list); !saved_list) {
        return std::unexpected(std::move(saved_list.error()));
      }
      added = true;
    }
  }
  // Announced after the lock's block has ended, and only if the list changed. Opening the same
  // database again still returns its key.
  if (added) refresh_saved_connections(engine);
  return connection_key_of(id, name);
}

core::Result<void> close_open_database(const EngineState& engine, std::string_view connection_id,
                                       const std::optional<std::string>& database) {
  auto held = engine.sessions->lock_saved_state();
  std::vector<OpenDatabase> list = read_open_databases(*engine.store);
  const auto removed = std::erase_if(list, [&](const OpenDatabase& entry) {
    return entry.connection == connection_id && (!database || entry.database == *database);
  });
  // Nothing matched, so the store is not written and closing a database that is not listed
  // succeeds.
  if (removed == 0) return {};
  return save_open_databases(*engine.store, list);
}

core::Result<std::vector<SavedConnection>> list_open_databases(const EngineState& engine) {
  auto saved = load_saved_connections(engine);
  if (!saved) return std::unexpected(std::move(saved.error()));
  std::vector<SavedConnection> listed = *saved;
  for (const OpenDatabase& entry : read_open_databases(*engine.store)) {
    // The search runs over the untouched `saved`, not `listed`, which grows in this loop: growth
    // could invalidate the iterator, and the copies must not be taken for owners. Entries whose
    // connection is gone are skipped but stay in the store.
    auto owner = std::ranges::find_if(*saved, [&](const SavedConnection& c) { return c.id == entry.connection; });
    if (owner == saved->end()) continue;
    listed.push_back(saved_connection_for_database(*owner, entry.database));
  }
  return listed;
}

base::Async<core::Result<DisconnectOutcome>> close_open_database_task(EngineContext engine, std::string key,
                                                                      bool force) {
  // Counted before the disconnect, which needs the numbers to decide whether to refuse.
  const UnsavedWork counts = tabs_on_connection(*engine, key);
  DisconnectOutcome outcome = co_await disconnect_and_remember(engine, key, counts, force);
  const auto at = key.find('@');
  // A refused close or a plain connection key ends here, with the list unchanged.
  if (!outcome.closed() || at == std::string::npos) co_return outcome;
  drop_connection_entry(*engine, key);
  // The first "@" splits the key, so "c1@a@b" gives the id "c1" and the database "a@b". The
  // closure owns copies of both and of the engine context, as it runs off this coroutine, where
  // waiting for the lock and the store does not hold it up.
  auto close = [engine, id = key.substr(0, at), database = key.substr(at + 1)] {
    return close_open_database(*engine, id, database);
  };
  core::Result<void> closed = co_await base::run_blocking(std::move(close));
  if (!closed) co_return std::unexpected(std::move(closed.error()));
  co_return outcome;
}

}  // namespace vesk::engine
