#pragma once
// Choosing a database without moving the whole connection: a query tab
// moves to the connection key of another database of its server (opened
// beside the connection when needed), and a saved connection takes a new
// default database.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/workspace/workspace_reply.h"

namespace vesk::engine {

// Makes the trimmed database the connection's saved database; the
// connection takes that database's own environment and read-only rule where
// it has them. A run-time choice equal to it is dropped. Blocking.
core::Result<void> set_default_database(const EngineState& engine, std::string_view connection,
                                        std::string_view database);

// Moves the query tab to `database` of its server and closes its SQL
// sessions, so its next run opens one there; the other tabs stay. Gives the
// tab list.
base::Async<core::Result<WorkspaceDto>> switch_query_tab_database(EngineContext engine, std::uint64_t tab,
                                                                      std::string database);

// The three numbers of an edited query result's table key (the tab id
// first); none for any other table.
std::optional<std::array<std::uint64_t, 3>> result_key_reader(std::string_view schema, std::string_view name);

// Whether a held result of the tab has staged changes or work running.
bool tab_has_result_edits(const EngineState& engine, std::uint64_t tab);

}  // namespace vesk::engine
