#pragma once
// "resultEdit": a held result of the tab's current run opened for editing
// in the grid, answered with which of its columns can change and why not.

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "server/dispatch/method_result.h"
#include "server/dispatch/ui_request.h"

namespace vesk::server {

// Whether `result_edit_method` answers `method` in this build.
bool answers_result_edit_method(Method method);

base::Async<MethodResult> result_edit_method(UiRequest request, engine::EngineContext engine);

}  // namespace vesk::server
