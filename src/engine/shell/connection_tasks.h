#pragma once
// The shell's connection tasks: removing a saved connection, closing open
// databases, disconnecting and the reconnect step after an edit. Each
// refuses, changing nothing, when open work would end and `force` is off;
// what they change in the tabs runs in the shell command frame, and the
// tabs' SQL sessions end only after the workspace lock is released.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/connections/connection_removal.h"
#include "engine/sessions/close_connection.h"
#include "engine/shell/unsaved_work.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct ConnectionRemoval {
  RemovedConnection removed;
  std::vector<std::uint64_t> dropped_tabs;  // the connection id's tabs, then each open database's
};

// A task's end: done, refused with what would be lost, or failed.
template <class Done>
struct ConnectionTaskOutcome {
  std::variant<Done, UnsavedWork, core::VeskError> value;
};

// Removes the saved connection `key` names (a database key removes its whole
// connection), its open databases, its tabs and their sessions.
base::Async<ConnectionTaskOutcome<ConnectionRemoval>> remove_connection_command(EngineContext engine,
                                                                                 std::string key, bool force);

// The part of a removal past the saved connection and its engine state:
// with `keys` the connection id and its open database keys, read before the
// removal, closes those databases, the tabs of every key and their SQL
// sessions, and announces "connections". Gives the dropped tabs.
base::Async<std::vector<std::uint64_t>> end_removed_connection(EngineContext engine, std::string id,
                                                               std::vector<std::string> keys);

// A connection whose row another process deleted (the command line beside
// the running app) ends as a forced removal ends it, its row aside.
base::Async<void> end_connection_removed_elsewhere(EngineContext engine, std::string id);

// Closes the open database `key` names, or with a bare connection id every
// open database of it (its own tabs stay). Every key is checked before any
// closes.
struct DatabasesClosed {};
base::Async<ConnectionTaskOutcome<DatabasesClosed>> close_database_command(EngineContext engine, std::string key,
                                                                           bool force);

// Closes the connection and forgets it in the last session; the tabs stay
// open. The open work of every key of the connection is counted.
struct Disconnected {};
base::Async<ConnectionTaskOutcome<Disconnected>> disconnect_command(EngineContext engine, std::string id,
                                                                    bool force);

// One reconnect of a key after its connection was edited, refused on the
// open work of the key's tabs unless forced.
base::Async<ReconnectOutcome> reconnect_tabs_connection(EngineContext engine, std::string key, bool force);

}  // namespace vesk::engine
