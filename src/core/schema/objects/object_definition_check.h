#pragma once
// Whether a typed definition is one complete CREATE (or, for an existing
// sequence, ALTER) of the selected object: same kind, same schema and name,
// for a trigger the same table, for an existing routine the same arguments.
// Pure: judged on the dialect's SQL tokens.

#include <optional>
#include <string_view>

#include "core/catalog/object_list.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

Result<void> check_object_definition(SqlDialect dialect, const ObjectRef& object, std::string_view definition,
                                     const std::optional<ObjectEntry>& current);

}  // namespace vesk::core
