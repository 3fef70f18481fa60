#pragma once
// Find in database over the socket: searchStart checks its parameters and
// starts the engine's search job, searchState answers the kept state and
// searchCancel stops a search job. They push nothing themselves: the search
// job's events reach the sessions as "search.*".

#include "engine/state/engine_state.h"
#include "server/dispatch/method_handlers.h"
#include "server/dispatch/method_result.h"
#include "server/dispatch/ui_request.h"

namespace vesk::server {

bool answers_search_method(Method method);
MethodResult search_method(UiRequest& request, const engine::EngineContext& engine);

}  // namespace vesk::server
