#pragma once
// Whether the views and triggers of an SQLite schema still compile. SQLite
// stores them as text and resolves their names only when a statement that
// uses them is prepared, so a table rebuilt without a column leaves a view
// or another table's trigger that reads the column failing at its next use.
// Each object is checked by preparing, never running, a statement that
// reads the view or fires the trigger; that also catches a trigger's
// INSERT without a column list that no longer fits the table.

#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/driver/sqlite_connection.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

struct CompiledObject {
  std::string what;                   // "view v", "trigger t_ai"
  std::string event_target;           // the table a trigger fires on and its event; empty for a view
  bool reads_table = false;           // its text names the table being changed
  std::optional<std::string> error;   // why its statement does not compile; none when it does
};

// Every view and trigger of `schema`, each with the outcome of preparing its
// statement on `connection`. `table` is the table the caller changes.
base::Async<Result<std::vector<CompiledObject>>> compile_schema_objects(SqliteConnection& connection,
                                                                        const std::string& schema,
                                                                        const std::string& table);

// Nothing when every object that compiled `before` still compiles `after`;
// otherwise the refusal naming those that broke. Objects already broken
// before are the owner's and do not count.
Result<void> refuse_newly_broken(const std::vector<CompiledObject>& before, const std::vector<CompiledObject>& after);

}  // namespace vesk::core
