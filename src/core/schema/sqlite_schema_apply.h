#pragma once
// Applying a reviewed plan on SQLite. A rebuild runs as one transaction on a
// connection of its own, with foreign-key enforcement off while the table is
// replaced and a foreign-key check before COMMIT; any other plan takes the
// shared script path.

#include "base/async/async.h"
#include "core/driver/sqlite_connection.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"
#include "core/schema/schema_change.h"

namespace vesk::core {

// The SQLite engine's apply: the currency check, then the rebuild on a fresh
// connection opened with `options`, or the script run.
base::Async<Result<ApplyOutcome>> apply_sqlite_schema_plan(Engine& engine, SqliteConnectOptions options,
                                                           const SchemaChangePlan& plan);

// The rebuild transaction on `connection`, which must be used for nothing
// else afterwards: its pragmas are changed for the rebuild.
base::Async<ApplyOutcome> run_sqlite_rebuild(SqliteConnection& connection, const SchemaChangePlan& plan);

}  // namespace vesk::core
