#pragma once
// Changes SQLite's ALTER TABLE cannot make, carried out by rebuilding the
// table from an edited copy of its stored CREATE TABLE text: a new table
// under a temporary name, the values copied over, the old table dropped, the
// new one renamed, indexes and triggers created again from their stored
// texts. This writes the statements; the SQLite apply runs them in one
// transaction.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/table_structure.h"
#include "core/error/vesk_error.h"
#include "core/schema/schema_change.h"

namespace vesk::core {

// The stored CREATE TABLE text; refused when it is missing or creates a
// virtual table.
Result<std::string> sqlite_table_sql(const TableStructure& structure);

// The item (a column definition or table constraint) starts with that column's name.
bool item_names_column(std::string_view item, std::string_view column);

// The column item with the new column's type, NULL rule and default, keeping its
// other clauses (keys, checks, references, collation, generation).
Result<std::string> rewrite_sqlite_column_item(std::string_view item, const ColumnSpec& spec);

// The items without the clause that declares `constraint`: found by name
// when the clause is named, else by kind and columns.
Result<std::vector<std::string>> remove_constraint_items(std::span<const std::string> items,
                                                         const TableConstraint& constraint);

// Refuses to drop `column` while a CHECK among the remaining `items` reads
// it: the message names the check.
Result<void> refuse_check_of_dropped_column(std::span<const std::string> items, std::string_view column);

// Writes the rebuild for one change into `plan`, whose reviewed structure is
// present. `constraint_clause` is the clause an added key or check brings.
Result<void> plan_sqlite_rebuild(SchemaChangePlan& plan, const SchemaChange& change,
                                 const std::optional<std::string>& constraint_clause);

// Replaces the plan's statements with the rebuild of `structure` (stored text
// `table_sql`) into the edited `items`, copying every stored column not in
// `excluded`, then runs `extra` (column renames); sets `rebuild` and adds the
// rebuild warning.
void sqlite_rebuild_statements(SchemaChangePlan& plan, const TableStructure& structure, std::string_view table_sql,
                               std::span<const std::string> items, std::span<const std::string> excluded,
                               std::span<const std::string> extra);

// "__vesk_rebuild_" and the 32 hex digits of a new random version-4 UUID.
std::string new_rebuild_table_name();

}  // namespace vesk::core
