#pragma once
// The query family's arms on held results: a page of rows, one whole cell,
// loading more rows, counting every row, exporting to a file and copying
// to the clipboard.

#include <cstdint>

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "server/dispatch/method.h"
#include "server/dispatch/method_result.h"
#include "server/dispatch/ui_request.h"

namespace vesk::server {

// Whether `held_result_method` answers `method` in this build.
bool answers_held_result_method(Method method);

// `dispatch_count` is the session's row bound for a page.
base::Async<MethodResult> held_result_method(UiRequest request, engine::EngineContext engine,
                                             std::uint32_t dispatch_count);

}  // namespace vesk::server
