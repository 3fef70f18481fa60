#pragma once
// The designer's column grid of an existing table turned into the schema
// changes it asks for. The grid is a whole picture of the table: every
// existing column keeps its row (dropped or not) in table order, and new
// columns come last; what changed is found by comparing each row with the
// column it stands for. Pure: no database, no shared state.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/catalog/table_structure.h"
#include "core/error/vesk_error.h"
#include "core/schema/schema_change.h"

namespace vesk::engine {

// One row of the grid. Names are taken as given; types and defaults
// trimmed of white space, an empty default being none.
struct ColumnDraft {
  std::string name;
  std::string type_name;
  std::optional<std::string> original;  // the existing column this row stands for; none for a new one
  std::optional<std::string> default_value;
  bool nullable = true;
  bool primary_key = false;
  bool unique = false;
  bool dropped = false;  // ignored on a new row
};

// The changes in the order they can run: constraint drops, drops that free
// a name, renames (chains resolved), column changes, additions, the key,
// unique keys, the other drops. Every refusal is kind Other.
core::Result<std::vector<core::SchemaChange>> review_column_draft(const core::TableStructure& table,
                                                                  std::span<const ColumnDraft> draft);

}  // namespace vesk::engine
