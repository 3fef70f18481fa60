#pragma once
// The databases a connection could switch to: PostgreSQL databases, MySQL
// schemas, SQLite attached databases, with the current one marked.

#include <vector>

#include "base/async/async.h"
#include "core/admin/database_entry.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The listing statement of each kind.
const char* database_list_sql(EngineKind kind);

// The listing's rows as entries, in row order; rows without a name are
// skipped. The file cell counts only on SQLite.
std::vector<DatabaseEntry> database_entries_from_rows(EngineKind kind, const std::vector<RawRow>& rows);

// Lists the databases: by name on PostgreSQL and MySQL, in attach order on
// SQLite ("main" first). A failed statement is the answer.
base::Async<Result<std::vector<DatabaseEntry>>> database_list(EngineHandle engine);

}  // namespace vesk::core
