#pragma once
// Changing one database's environment or read-only rule while sessions are
// open on it. A session's read-only mode is fixed when it opens, so a
// session whose mode must change is reopened; one whose mode stays takes
// the new environment in place. Reopening asks for consent first when it
// would put unsaved work at risk, and nothing is written before that.

#include <optional>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/connections/database_switch.h"
#include "engine/connections/environment.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// The saved connection of a key whose database may carry its own label:
// not SQLite ("A SQLite file is one database with one label") and a
// database named ("Choose a database to switch to"). Blocking.
core::Result<SavedConnection> check_database_label_target(const EngineState& engine, std::string_view key,
                                                          std::string_view database);

base::Async<DatabaseSwitchOutcome> set_database_env_live(EngineContext engine, std::string key, std::string database,
                                                         std::optional<Environment> env, bool consent);
base::Async<DatabaseSwitchOutcome> set_database_read_only_live(EngineContext engine, std::string key,
                                                               std::string database, std::optional<bool> read_only,
                                                               bool consent);

}  // namespace vesk::engine
