#pragma once  // Notes on this area: docs/core/engines/sqlite.md

#include <optional>

#include "base/async/async.h"
#include "core/driver/db_result.h"
#include "core/driver/sqlite_connection.h"
#include "core/sql/read_only_issue.h"

struct sqlite3;

namespace vesk::core {

// Makes SQLite itself refuse, on a connection that only ever reads, what a
// statement could use to get past the text check and "PRAGMA query_only"
// (which a statement may turn off again): ATTACH and DETACH (another file,
// such as the app's own state, opened writable), every PRAGMA that is given
// a value or acts when named, and the functions of `side_effect_functions`.
// The guard stays for the connection's life, so only connections that never
// write may get it: the dedicated read-only run connections and the pool of
// a read-only SQLite connection.
void guard_read_only(sqlite3* db);
// The same on the blocking pool, for a connection already open.
base::Async<DbResult<void>> guard_read_only_on(SqliteConnection& connection);
// Opens a connection with `options`, guarded when they open the file read
// only: what the pool of a read-only SQLite connection hands out.
base::Async<DbResult<SqliteConnection>> open_guarded_when_read_only(SqliteConnectOptions options);

// What a guard refused on this thread since the last call (the first
// refusal, line 1), taken out. SQLite answers a refusal with its bare "not
// authorized"; this says what was refused.
std::optional<ReadOnlyIssue> take_read_only_denial();

}  // namespace vesk::core
