#pragma once
// What a database takes away, unasked, with the columns a plan drops: the
// review names it, so that what the owner confirms is what happens.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/table_structure.h"
#include "core/schema/schema_change.h"

namespace vesk::core {

struct ColumnDependents {
  std::vector<std::string> dropped;   // objects that go with the columns, as the owner would name them
  std::vector<std::string> narrowed;  // indexes that lose the columns and keep their other keys

  bool empty() const { return dropped.empty() && narrowed.empty(); }
  friend bool operator==(const ColumnDependents&, const ColumnDependents&) = default;
};

// The destructive warning without its promise that nothing else goes.
inline constexpr const char* destructive_with_dependents_warning =
    "This change can remove values, rewrite data or lock the table.";

// MariaDB's rule, read from the structure: an index whose keys are all
// dropped goes, one that keeps other keys loses the dropped ones, and a
// CHECK that reads only dropped columns goes with them.
ColumnDependents mysql_column_dependents(const TableStructure& structure, std::span<const std::string> columns);

// SQLite's rule for a rebuild that drops columns: an index the owner
// created that reads any of them (a key, an expression key or its WHERE)
// cannot be made again, so it goes with them.
ColumnDependents sqlite_column_dependents(const TableStructure& structure, std::span<const std::string> columns);
bool sqlite_index_reads(const TableStructure& structure, const TableIndex& index, std::span<const std::string> columns);

// The loaded columns `changes` drop, by their reviewed names (a column
// renamed earlier in the changes is named as it was loaded; one added by
// them is left out).
std::vector<std::string> dropped_loaded_columns(const TableStructure& structure,
                                                std::span<const SchemaChange> changes);

// The loaded name of the column that `changes[index]` names (its
// `original`, or its `name` for a drop), following the renames before it;
// none for a column those changes added, or a change of another kind.
std::optional<std::string> loaded_column_at(const TableStructure& structure, std::span<const SchemaChange> changes,
                                            std::size_t index);

// Names the dependents in the plan's warnings, just before the destructive
// warning, which then no longer says that nothing else is dropped.
void note_column_dependents(SchemaChangePlan& plan, std::span<const std::string> columns,
                            const ColumnDependents& dependents);

}  // namespace vesk::core
