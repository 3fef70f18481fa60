#pragma once
// What a run needs to know of the open connection it runs on: the label
// context of the handle (`connection_env_title`) plus the dialect. Other
// pieces call its making `connection_run_context`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/engine/engine_kind.h"
#include "engine/connections/environment.h"
#include "engine/connections/labels.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct RunContext {
  std::string connection_key;
  std::string connection_name;
  std::optional<std::string> database;
  core::SqlDialect dialect = core::SqlDialect::Postgres;
  // Where the tab's SQL sessions are opened: the handle, or the writable
  // handle of a connection unlocked for editing.
  std::uint64_t session_connection = 0;
  // The connection opened locked and is not unlocked now.
  bool editing_locked = false;
  std::optional<Environment> environment;
  // Present only for a label shown under its own name.
  std::optional<std::string> label_name;
  LabelRules label_rules;
  SavedConnection connection;
};

// The context of an open handle, or the message saying why there is none.
std::expected<RunContext, std::string> resolve_run_context(const EngineState& engine, std::uint64_t conn);

// The connection key an open handle serves; none when it is not open.
std::optional<std::string> connection_key_of_handle(const EngineState& engine, std::uint64_t conn);

}  // namespace vesk::engine
