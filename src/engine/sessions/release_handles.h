#pragma once
// Ending the use of one core handle, and the staged table work that decides
// whether a handle may be let go without losing edits.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/bridge/core_request.h"
#include "engine/state/engine_state.h"
#include "engine/tables/table_key.h"

namespace vesk::engine {

// The staged table work on a handle.
struct StagedWork {
  std::uint64_t tables = 0;   // tables with staged changes or a save in progress
  std::uint64_t changes = 0;  // changed, new and deleted rows of those tables
  std::uint64_t saving = 0;   // tables whose save is in progress

  friend bool operator==(const StagedWork&, const StagedWork&) = default;
};

// One table of a handle with staged or kept work.
struct StagedTable {
  TableKey table;
  std::uint64_t changes = 0;
  bool saving = false;
};

// Every table of the handle with a state, and for a table whose kept draft
// is not in a state (not opened in this run, or its draft not installed)
// the kept draft's changes, so kept edits are never let go unseen. Only the
// tables that hold work are listed.
std::vector<StagedTable> staged_tables_of_handle(const EngineState& engine, std::uint64_t handle);

// The same tables, summed.
StagedWork staged_work_of_handle(const EngineState& engine, std::uint64_t handle);
inline StagedWork unsaved_table_counts(const EngineState& engine, std::uint64_t handle) {
  return staged_work_of_handle(engine, handle);
}
// The same summed over every handle of a connection key.
StagedWork staged_work_of_connection(const EngineState& engine, std::string_view key);

// Closes the handle in the core, then its writable connection when it is
// unlocked, and drops everything the engine bound to it; its open grids
// learn that the connection went away. The connection's state is the
// caller's. Gives the close replies in the order queued; callers wait on
// them or drop them.
std::vector<core::CoreReplyReceiver> release_core_handle(const EngineState& engine, std::uint64_t handle);

}  // namespace vesk::engine
