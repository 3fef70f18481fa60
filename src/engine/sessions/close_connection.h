#pragma once
// Closing a whole connection (every core handle of its key), reopening it,
// and restarting it for the front end. A close that would lose open work is
// refused unless forced; every close takes a new generation, so an open
// still under way is discarded when it ends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "engine/sessions/connection_state.h"
#include "engine/state/engine_state.h"
#include "engine/shell/unsaved_work.h"

namespace vesk::engine {

class Store;

// What a refused close answers, in this order. The caller's four counts
// (the open work in its tabs) are added to the staged table work of the
// connection's handles.
struct CloseReport {
  std::uint64_t open_work = 0;                 // the close is refused unless this is 0
  std::uint64_t uncommitted_transactions = 0;  // the caller's count
  std::uint64_t unsaved_edits = 0;
  std::uint64_t running_queries = 0;
  std::uint64_t staged_tables = 0;
  std::uint64_t staged_changes = 0;
  std::uint64_t tables_saving = 0;

  friend bool operator==(const CloseReport&, const CloseReport&) = default;
};

// Closed, or refused with what would have been lost.
struct DisconnectOutcome {
  std::optional<CloseReport> refused;

  bool closed() const { return !refused; }
};

// Closes every handle of the key and leaves its state Closed; refused
// (nothing changed) when open work would be lost and `force` is off. Kept
// drafts go only with tables that have a state, or all of them when forced.
// Returns once the core answered every close.
base::Async<DisconnectOutcome> disconnect_connection(EngineContext engine, std::string connection_id,
                                                     UnsavedWork counts, bool force);

// The owner's close: after a close the key's run-time database, remembered
// database list and last-session entry are forgotten too.
base::Async<DisconnectOutcome> disconnect_and_remember(EngineContext engine, std::string connection_id,
                                                       UnsavedWork counts, bool force);

// Closes and opens the connection again. A closed connection is opened only
// when its connect was abandoned (its labels changed while it connected).
struct ReconnectOutcome {
  std::variant<ConnectionState, CloseReport, core::VeskError> value;
};
base::Async<ReconnectOutcome> reconnect_connection(EngineContext engine, std::string connection_id,
                                                   UnsavedWork counts, bool force);

// What "restartConnection" answers: the state with the number of its latest
// published change and the saved record (none when it was removed
// meanwhile), a refusal listing what would be lost, or an error.
struct Restarted {
  ConnectionStateView state;
  std::optional<SavedConnection> saved;
};
struct RestartOutcome {
  std::variant<Restarted, CloseReport, core::VeskError> value;
};
base::Async<RestartOutcome> restart_connection(EngineContext engine, std::string connection_id, bool force);

// The saved connection a key names; none on any failure. Blocking.
std::optional<SavedConnection> saved_connection_opt(Store& store, std::string_view connection_id);

}  // namespace vesk::engine
