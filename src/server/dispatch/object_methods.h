#pragma once
// The object workspace of an open connection: its views, triggers,
// routines and sequences, one object's definition, a new object's starting
// SQL, and changes reviewed into plans that are applied or thrown away. A
// plan answers only the connection it was made on.

#include <cstdint>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "server/dispatch/method.h"
#include "server/dispatch/method_result.h"
#include "server/dispatch/ui_request.h"
#include "server/params/object_params.h"

namespace vesk::server {

bool answers_object_method(Method method);

base::Async<MethodResult> object_method(UiRequest request, engine::EngineContext engine);

// The reference's texts in order: schema, object name, identity, then the
// owner's table name (its schema is not checked); the first refusal.
std::optional<std::string> check_object_ref(const params::ObjectRefDto& object);

// "That change was planned on another connection" when a kept plan with
// that id was made on another handle; an unknown id passes.
std::optional<std::string> check_plan_connection(const engine::EngineState& engine, std::uint64_t plan_id,
                                                 std::uint64_t conn);

}  // namespace vesk::server
