#pragma once
// Moving an open saved connection to another database of its server for
// good: the choice is stored in the saved connection, the connection is
// closed and opened again there, and when the new database cannot be
// opened the previous choice is stored again (unless someone changed it
// meanwhile) and the connection reopened on it.
//
// One switch per connection at a time: the slot is held from the check to
// the end and given back on every path, a dropped task included. No lock is
// held across an await.

#include <optional>
#include <string>

#include "base/async/async.h"
#include "engine/connections/database_switch.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct DatabaseSwitchResult {
  DatabaseSwitchOutcome outcome;
  // The saved connection's database before the switch (none when it had
  // none, or the switch never read it).
  std::optional<std::string> previous;
};

// `database` as typed; `force` goes on although open work in the
// connection's tabs and tables would end.
base::Async<DatabaseSwitchResult> switch_database(EngineContext engine, std::string id, std::string database,
                                                  bool force);

}  // namespace vesk::engine
