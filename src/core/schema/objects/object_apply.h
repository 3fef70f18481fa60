#pragma once
// The engine operations of the object workspace, shared by the engines:
// review a change into a plan, and apply a reviewed plan once its object is
// known to be as it was at review.

#include <optional>
#include <string>

#include "base/async/async.h"
#include "core/catalog/object_list.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"
#include "core/schema/objects/object_change_plan.h"
#include "core/schema/schema_change.h"

namespace vesk::core {

base::Async<Result<ObjectChangePlan>> review_object_change(Engine& engine, ObjectRef object,
                                                           std::optional<std::string> definition);

// Refused on a read-only engine and when the object's catalog entry differs
// from the reviewed one; otherwise the freshly planned statements run as one
// script. A failing statement is the error, with a hint that says what state
// the database may be in.
base::Async<Result<ApplyOutcome>> apply_object_change(Engine& engine, const ObjectChangePlan& plan);

}  // namespace vesk::core
