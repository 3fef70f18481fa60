#pragma once

#include <vector>

#include "core/catalog/engine_records.h"
#include "core/catalog/object_list.h"
#include "core/engine/engine_kind.h"

namespace vesk::core {

// Fills each object's `dependencies` with the keys ("schema.name") of the
// tables and other objects its definition names, and its `dependents` with
// the keys of the objects that name it. Names are matched ASCII
// case-insensitively, in the object's own schema, or in another schema only
// where the text names that schema with them: these are hints, not a
// dependency catalog.
void definition_references(std::vector<ObjectEntry>& objects, const std::vector<TableEntry>& tables,
                           SqlDialect dialect);

}  // namespace vesk::core
