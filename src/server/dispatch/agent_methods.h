#pragma once
// The owner's agent controls over the socket: access levels and caps,
// pending approvals with their answers and row-count estimates, the
// activity record, opening a result an agent left kept, and the count of
// connected agents. Only the owner's socket routes here.

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "server/dispatch/method.h"
#include "server/dispatch/method_result.h"
#include "server/dispatch/ui_request.h"

namespace vesk::server {

bool answers_agent_control_method(Method method);

base::Async<MethodResult> agent_control_method(UiRequest request, engine::EngineContext engine);

}  // namespace vesk::server
