#pragma once
// Giving a database of a connection its own label or hiding it. An owner's
// label and the database's own environment exclude each other: assigning
// one clears the other.

#include <optional>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/connections/database_switch.h"
#include "engine/connections/labels.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Writes the whole "labels.assigned" map; a failure reads "Could not save
// the labels: " and the store's text.
core::Result<void> write_label_assignments(Store& store, const LabelAssignments& assignments);

// Hides or shows one database of a server connection. Blocking.
core::Result<void> set_database_hidden(const EngineState& engine, std::string_view key, std::string_view database,
                                       bool hidden);

// The outcome of a database setting change, with the key's database as it
// was before the change, from which the reply is worded.
struct DatabaseSettingChange {
  DatabaseSwitchOutcome outcome;
  std::optional<std::string> previous_database;
};

// Assigns an owner's label to the database (its environment cleared), or a
// built-in label or none (the assignment removed, the environment set to
// the built-in one's). The assignment is taken back when the environment
// change is refused or waits for consent.
base::Async<DatabaseSettingChange> set_database_label_id(EngineContext engine, std::string key,
                                                         std::string database, std::optional<std::string> label_id,
                                                         bool consent);

// Whether a database of the connection carries, by its environment or by an
// assigned label, a label with the read-only rule. Blocking.
bool connection_has_read_only_database(const EngineState& engine, std::string_view connection_id);

}  // namespace vesk::engine
