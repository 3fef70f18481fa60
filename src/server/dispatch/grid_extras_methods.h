#pragma once
// The table grid's clipboard, value and summary methods: copying rows and
// cells, pasting and filling, classifying clipboard text, the value sheet
// of one cell and its image, JSON formatting and checking, and the summary
// of a selection.

#include "base/async/async.h"
#include "server/dispatch/method_handlers.h"

namespace vesk::server {

// Whether `grid_extras_method` answers `method` in this build.
bool answers_grid_extras_method(Method method);

base::Async<MethodResult> grid_extras_method(UiRequest request, ArmContext context);

}  // namespace vesk::server
