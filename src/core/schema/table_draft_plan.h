#pragma once
// One table designer change turned into a reviewed plan of DDL for one engine.
// Pure: runs no SQL.

#include <optional>
#include <string>

#include "core/catalog/table_ref.h"
#include "core/catalog/table_structure.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "core/schema/schema_change.h"

namespace vesk::core {

// `structure` is absent only when the table does not exist yet. With
// `allow_rebuild`, an SQLite change that ALTER TABLE cannot make becomes a
// table rebuild. `backslash_escapes`: MySQL string literals written into the
// DDL (column comments) must follow the session's sql_mode, so the caller says
// whether backslashes escape there (false under NO_BACKSLASH_ESCAPES).
Result<SchemaChangePlan> plan_table_draft(SqlDialect dialect, const TableRef& table,
                                          std::optional<TableStructure> structure, SchemaChange change,
                                          bool allow_rebuild, bool backslash_escapes = true);

// The clauses of a MySQL column's EXTRA that MODIFY COLUMN would otherwise
// drop (ON UPDATE, AUTO_INCREMENT, INVISIBLE); refused for anything else.
Result<std::string> mysql_extra_clauses(const std::optional<std::string>& extra);

// A MySQL string literal's body: quotes doubled, and backslashes doubled when
// the session reads them as escapes.
std::string mysql_string_body(std::string_view text, bool backslash_escapes);

}  // namespace vesk::core
