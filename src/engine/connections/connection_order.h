#pragma once
// The owner's order of saved connections: a drag moves one connection and
// renumbers every position densely from 0, writing only the rows that
// changed.

#include <optional>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Moves the connection into `group` (as given, blank included), before
// `before` when that connection exists, else after the last of the group,
// else last. An unknown id, or a move before itself, changes nothing.
// Sends "connections" only when a row was written. Blocking.
core::Result<void> move_saved_connection(const EngineContext& engine, std::string_view id, std::string_view group,
                                         std::optional<std::string_view> before);

// Writes each connection in list order, secrets untouched. The first failure
// stops the writing: rows before it stay written.
core::Result<void> save_connections_in_order(Store& store, const std::vector<SavedConnection>& connections);

}  // namespace vesk::engine
