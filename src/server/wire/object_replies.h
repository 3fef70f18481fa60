#pragma once
// Objects of the object browser (views, triggers, routines, sequences) as
// the object list, definition and draft replies carry them, written from
// the catalog's own records.

#include <cstdint>
#include <vector>

#include "core/catalog/object_list.h"
#include "core/catalog/table_ref.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

// {"schema", "name"}; under "owner" and "table".
VESK_REPLY_TYPE(core::TableRef);

// "view", "materializedView", "trigger", "function", "procedure",
// "sequence"; the "capabilities" field is a list of these.
VESK_REPLY_TYPE(core::ObjectKind);

// "schema", "name", "kind", "identity", "owner" (null when none).
using ObjectRefDto = core::ObjectRef;
using PropertyDto = core::ObjectProperty;
// "object", "dependencies", "dependents", "properties" and
// "definitionBytes", the definition's size.
using ObjectSummaryDto = core::ObjectEntry;
// "object" and its "error".
using FailedObjectDto = core::ObjectFailure;

VESK_REPLY_TYPE(core::ObjectRef);
VESK_REPLY_TYPE(core::ObjectProperty);
VESK_REPLY_TYPE(core::ObjectEntry);
VESK_REPLY_TYPE(core::ObjectFailure);

}  // namespace vesk::server
