#pragma once
// The one step between a UI request task and the methods: the decoded
// request goes to its method's arm or its family's handler, and the method's
// result comes back for the reply.

#include <cstdint>
#include <memory>

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "server/dispatch/method_handlers.h"
#include "server/dispatch/method_result.h"
#include "server/dispatch/ui_request.h"
#include "server/session/ui_session_shared.h"

namespace vesk::server {

// With the server's handlers. Only the owner's socket ("/ws") reaches it.
base::Async<MethodResult> dispatch_inner(UiRequest request, engine::EngineContext engine,
                                         std::shared_ptr<UiSessionShared> shared, std::uint32_t dispatch_count);

// With other handlers (tests); `handlers` outlives the call.
base::Async<MethodResult> dispatch_inner(UiRequest request, engine::EngineContext engine,
                                         std::shared_ptr<UiSessionShared> shared, std::uint32_t dispatch_count,
                                         const MethodHandlers& handlers);

}  // namespace vesk::server
