#pragma once
// Rows of the history as they are handed to an agent: masked again with
// the rules of today, since a row stored before a rule was added keeps the
// secret that rule would have hidden.

#include <span>

#include "engine/state/engine_state.h"
#include "engine/store/history_entry.h"

namespace vesk::engine {

// Masks each row's SQL and title with its connection's rules (PostgreSQL's
// when the connection is gone). Blocks on the store.
void mask_history_secrets(const EngineState& engine, std::span<HistoryEntry> entries);

}  // namespace vesk::engine
