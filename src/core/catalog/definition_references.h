#pragma once

#include <vector>

#include "core/catalog/engine_records.h"
#include "core/catalog/object_list.h"
#include "core/engine/engine_kind.h"

namespace vesk::core {

// Fills each object's `dependencies` with the keys ("schema.name") of the
// tables and other objects its definition names, and its `dependents` with
// the keys of the objects that name it. Names are matched without their
// schema, ASCII case-insensitively: these are hints, not a dependency catalog.
void definition_references(std::vector<ObjectEntry>& objects, const std::vector<TableEntry>& tables,
                           SqlDialect dialect);

}  // namespace vesk::core
