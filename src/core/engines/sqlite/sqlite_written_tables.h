#pragma once
// What SQLite runs for a write besides its own words, from the tables'
// own definitions: a column or table constraint made with ON CONFLICT
// REPLACE deletes the rows in the way of a plain INSERT or UPDATE, and a
// trigger runs statements of its own.

#include <optional>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/driver/sqlite_connection.h"

namespace vesk::core {

// Whether the CREATE TABLE text `definition` makes a constraint whose
// conflicts replace rows.
bool table_replaces_on_conflict(std::string_view definition);

// Whether the CREATE TRIGGER text `definition` holds, past its BEGIN, a
// statement that changes rows (a trigger of checks that only SELECT RAISE
// changes none).
bool trigger_changes_rows(std::string_view definition);

// Why the write `statement` does more than its text says, read from the
// schema of the main and temporary databases on `connection`: it inserts
// into or updates a table of the name of one that replaces on conflict, or
// writes to one that has a trigger that changes rows, also through the
// foreign keys whose actions write the tables that reference it. None for
// any other statement, and when nothing it reaches does either.
base::Async<std::optional<std::string>> sqlite_write_concern(SqliteConnection& connection,
                                                              std::string_view statement);

}  // namespace vesk::core
