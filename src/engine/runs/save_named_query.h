#pragma once
// Saving a query under a title: bound to the saved connection it was
// written for, with that connection's name, environment and current
// database at the time of saving. Blocks on the store.

#include <optional>
#include <string>

#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/store/saved_query.h"

namespace vesk::engine {

// Without an id a new query is made; with one, the query of that id is
// replaced and keeps its creation time. `author` names an agent.
core::Result<SavedQuery> save_named_query(const EngineState& engine, std::optional<std::string> id,
                                          std::string_view connection_key, std::string_view title, std::string note,
                                          std::string sql, std::optional<std::string> author);

}  // namespace vesk::engine
