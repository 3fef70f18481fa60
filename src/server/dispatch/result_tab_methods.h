#pragma once
// "openResultTab": a held result of the tab's current run opened in a tab
// of its own.

#include <cstdint>

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "server/dispatch/method_result.h"
#include "server/dispatch/ui_request.h"

namespace vesk::server {

// Whether `result_tab_method` answers `method` in this build.
bool answers_result_tab_method(Method method);

base::Async<MethodResult> result_tab_method(UiRequest request, engine::EngineContext engine);

}  // namespace vesk::server
