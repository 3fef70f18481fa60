#pragma once
// Removing a saved connection: its row, per-database rows and secrets, then
// every trace the engine keeps of it (state, last session, open core
// connections, kept drafts, sidebar preferences).

#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "engine/connections/ui_prefs.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct RemovedConnection {
  std::string id;
  std::string group_key;
  bool group_still_used = false;
};

// The removed connection and every connection read just before, it included.
struct RemovalTaskResult {
  SavedConnection removed;
  std::vector<SavedConnection> before;
};

// The store stage, under the saved-state lock. Blocking.
core::Result<RemovalTaskResult> remove_connection_task(const EngineState& engine, std::string_view id);

// The UI's removal and the command line's: the same steps. A failure of the
// secret store comes after the rows are gone (their secrets go last), so the
// other stages still run and the failure is answered at the end.
base::Async<core::Result<RemovedConnection>> remove_connection(EngineContext engine, std::string id);
// The engine stage of a removal, for a connection whose rows are gone: what
// the engine keeps of it, its open core connections (their closes waited
// for) and its kept drafts.
base::Async<void> forget_removed_connection(EngineContext engine, std::string id);
inline base::Async<core::Result<RemovedConnection>> remove_saved_connection(EngineContext engine, std::string id) {
  return remove_connection(std::move(engine), std::move(id));
}

// Drops the kept table drafts of the key's saved connection, whatever their
// database, and writes the rest when one was removed; never those of "abc2".
void drop_connection_drafts(const EngineState& engine, std::string_view key);

// Takes the connection out of the sidebar's lists, and its group's fold mark
// when no other connection keeps the group.
void forget_connection_in_prefs(UiPrefs& prefs, std::string_view id, std::string_view group_key,
                                bool group_still_used);

}  // namespace vesk::engine
