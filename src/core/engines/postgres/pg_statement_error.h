#pragma once

#include "core/error/db_client_error.h"
#include "core/error/vesk_error.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// A statement's failure for the owner: a server error that gives a position
// points at the script line and column (counted in characters) where it
// happened; a COPY that would exchange data with this app is refused in
// words of its own; anything else carries the statement's start line.
VeskError pg_statement_error(DbClientError error, const ScriptStatement& statement);

}  // namespace vesk::core
