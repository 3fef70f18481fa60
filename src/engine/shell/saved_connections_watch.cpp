#include "engine/shell/saved_connections_watch.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/async/sleep.h"
#include "base/runtime/run_blocking.h"
#include "engine/connections/connection_keys.h"
#include "engine/sessions/open_handles.h"
#include "engine/shell/connection_tasks.h"
#include "engine/state/shell_state.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

struct Reading {
  // Taken before the rows are read: what the app held then had its row
  // written before, so a hold whose row the reading lacks was removed.
  std::set<std::string> held;
  StoreResult<LoadedConnections> rows;
};

// The connection ids the app holds a core connection or a tab of.
std::set<std::string> held_connection_ids(const EngineState& engine) {
  std::set<std::string> ids;
  for (const auto& [handle, key] : list_open_handles(engine)) ids.emplace(connection_id_of_key(key));
  std::lock_guard guard(engine.shell->workspace_mutex);
  for (const Tab& tab : engine.shell->workspace.tabs) ids.emplace(connection_id_of_key(tab.connection_id));
  return ids;
}

// What the watcher keeps between its readings.
struct LastReading {
  std::optional<std::vector<SavedConnection>> connections;
  // The ids of every row, readable or not.
  std::set<std::string> rows;
};

// One reading: ends each connection whose row is gone, or else, when the
// rows changed, refreshes what depends on them.
base::Async<void> read_once(EngineContext engine, LastReading& last) {
  base::AsyncMutex::Guard removing = co_await engine->shell->removals.lock();
  auto read = [engine] {
    Reading reading{held_connection_ids(*engine), {}};
    reading.rows = engine->store->load_connections();
    return reading;
  };
  Reading now = co_await base::run_blocking(std::move(read));
  if (!now.rows) co_return;
  // A row that became unreadable is still a row: only one gone from the
  // store ends its connection.
  std::set<std::string> present;
  for (const SavedConnection& connection : now.rows->connections) present.insert(connection.id);
  for (const DamagedConnection& damaged : now.rows->damaged) present.insert(damaged.id);
  std::set<std::string> gone;
  if (last.connections) {
    for (const std::set<std::string>* known : {&last.rows, &now.held}) {
      for (const std::string& id : *known) {
        if (!present.contains(id)) gone.insert(id);
      }
    }
  }
  // Compared position by position, every field: a new order is a change.
  const bool changed = last.connections && *last.connections != now.rows->connections;
  last.connections = std::move(now.rows->connections);
  last.rows = std::move(present);
  // Each end announces "connections" itself.
  for (const std::string& id : gone) co_await end_connection_removed_elsewhere(engine, id);
  if (changed && gone.empty()) {
    auto refresh = [engine] { refresh_saved_connections(*engine); };
    co_await base::run_blocking(std::move(refresh));
  }
}

}  // namespace

base::Async<void> watch_saved_connections(EngineContext engine, std::chrono::steady_clock::duration period) {
  LastReading last;
  while (engine.use_count() > 1) {
    co_await read_once(engine, last);
    co_await base::sleep_for(period);
  }
}

}  // namespace vesk::engine
