#pragma once
// The five method families that `dispatch_inner` hands on, each answered by
// its handler inside the request's task. A handler takes only its own
// family's methods (another is a broken invariant), checks the params
// before any work, and runs the work in one of the frame's shapes
// (family_frame.h).

#include <cstdint>

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "server/dispatch/method_result.h"
#include "server/dispatch/ui_request.h"

namespace vesk::server {

// The query family; `dispatch_count` is the session's row bound.
base::Async<MethodResult> handle_query_method(UiRequest request, engine::EngineContext engine,
                                              std::uint32_t dispatch_count);
base::Async<MethodResult> handle_tools_method(UiRequest request, engine::EngineContext engine);
base::Async<MethodResult> handle_admin_method(UiRequest request, engine::EngineContext engine);
base::Async<MethodResult> handle_shell_extras_method(UiRequest request, engine::EngineContext engine);
base::Async<MethodResult> handle_import_method(UiRequest request, engine::EngineContext engine);
base::Async<MethodResult> handle_agent_method(UiRequest request, engine::EngineContext engine);

}  // namespace vesk::server
