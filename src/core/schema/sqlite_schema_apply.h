#pragma once
// Applying a reviewed plan on SQLite. A rebuild runs as one transaction on a
// connection of its own, with foreign-key enforcement off while the table is
// replaced and a foreign-key check before COMMIT.

#include <functional>

#include "base/async/async.h"
#include "core/driver/sqlite_connection.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"
#include "core/schema/schema_change.h"

namespace vesk::core {

// The SQLite engine's apply: the currency check, then the rebuild on a fresh
// connection opened with `options`, or the script run.
// Reads a table's structure on the given connection.
using SqliteStructureReader = std::function<base::Async<Result<TableStructure>>(SqliteConnection&, TableRef)>;

// With `read_structure`, every plan runs on the fresh connection inside one
// BEGIN IMMEDIATE transaction that first reads the table again and refuses
// a plan whose table changed since the review: no other writer can change
// it between that check and the COMMIT.
base::Async<Result<ApplyOutcome>> apply_sqlite_schema_plan(Engine& engine, SqliteConnectOptions options,
                                                           const SchemaChangePlan& plan,
                                                           SqliteStructureReader read_structure = {});

// The rebuild transaction on `connection`, which must be used for nothing
// else afterwards: its pragmas are changed for the rebuild.
base::Async<ApplyOutcome> run_sqlite_rebuild(SqliteConnection& connection, const SchemaChangePlan& plan);

}  // namespace vesk::core
