#pragma once
// The designer's check of the names the owner gives a table, its columns,
// indexes and constraints: PostgreSQL keeps 63 bytes of a name and cuts a
// longer one without a word, so the table or column the review names
// would not be the one made.

#include <optional>
#include <string>

#include "core/catalog/table_ref.h"
#include "core/engine/engine_kind.h"
#include "core/schema/schema_change.h"

namespace vesk::engine {

// None when every name the change gives (for a new table, its name too)
// is kept whole by the engine, else the refusal of the first one that is
// not. Names of existing objects are matched exactly by the planner.
std::optional<std::string> check_designer_names(const core::TableRef& table, const core::SchemaChange& change,
                                                core::EngineKind engine);

}  // namespace vesk::engine
