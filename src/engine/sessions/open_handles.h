#pragma once
// The open-handle table of the sessions registry: one record per open core
// connection, and the editing lock of read-only connections with its relock
// timer. A lock state that lets a write through reaches production data, so
// every answer here treats anything but `Unlocked` as locked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/connections/effective_label.h"
#include "engine/connections/saved_connection.h"
#include "engine/sessions/open_handle.h"
#include "engine/state/engine_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

// Records a core connection that has opened, `Locked`. A record with the same
// handle is replaced; its relock timer is left to find itself stale.
void insert_open_handle(const EngineState& engine, std::uint64_t handle, const SavedConnection& connection,
                        const std::optional<std::string>& database);
// The same with the database's label already read (off the runtime's
// workers: the label reads the store).
void insert_open_handle(const EngineState& engine, std::uint64_t handle, const SavedConnection& connection,
                        const std::optional<std::string>& database, const EffectiveLabel& label);

// (handle, connection id), ascending by handle.
std::vector<std::pair<std::uint64_t, std::string>> list_open_handles(const EngineState& engine);
// Ascending; callers that need one take the last.
std::vector<std::uint64_t> handles_of_connection(const EngineState& engine, std::string_view connection_id);

// The saved connection a handle was opened for; none for an unknown handle.
std::optional<std::string> connection_id_of_handle(const EngineState& engine, std::uint64_t handle);

SessionInfo open_session_info(const EngineState& engine, std::uint64_t handle);
EditingAccess editing_lock_state(const EngineState& engine, std::uint64_t handle);
std::optional<OpenSessionDatabase> open_session_database(const EngineState& engine, std::uint64_t handle);
// The handle writes must go through, or none when writes are refused.
std::optional<std::uint64_t> editing_allowed(const EngineState& engine, std::uint64_t handle);

// Records a new environment for an open session and republishes its access.
void set_handle_env(const EngineState& engine, std::uint64_t handle, std::optional<Environment> environment);

// Locks editing again: a new relock generation, the timer stopped, and the
// writable connection closed when there was one.
void relock_handle(const EngineState& engine, std::uint64_t handle);
// Replaces the relock timer of a read-only `Unlocked` handle with one armed
// for the current interval; with no interval (never relock) none is armed.
void rearm_relock_timer(const EngineContext& engine, std::uint64_t handle);
// Marks the record lost and stops its relock timer.
void mark_handle_lost(const EngineState& engine, std::uint64_t handle);
// The relock timer's body: after `interval`, relock, or re-arm when work of
// the handle is still applying.
base::Async<void> run_relock_timer(std::weak_ptr<EngineState> engine, std::uint64_t handle, std::uint64_t generation,
                                   std::chrono::steady_clock::duration interval);

// Turns an `Open` connection on `handle` into `Lost` and retires the handle
// (relocked, marked lost, closed in the core). False, and nothing done, when
// the connection is no longer open on that handle.
bool mark_connection_lost(const EngineState& engine, std::string_view connection_id, std::uint64_t handle,
                          core::VeskError error);

// Drops one loaded table view of the handle and the table's kept draft.
void forget_table_view(const EngineState& engine, std::uint64_t handle, const TableKey& table);

}  // namespace vesk::engine
