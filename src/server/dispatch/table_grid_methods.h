#pragma once
// The table grid methods the dispatcher answers itself: opening a table,
// its pages, counts, distinct values and whole cells, the review list of its
// staged edits, a row's detail, and the release of a grid view.

#include "base/async/async.h"
#include "server/dispatch/method_handlers.h"

namespace vesk::server {

// Whether `table_grid_method` answers `method` in this build.
bool answers_table_grid_method(Method method);

base::Async<MethodResult> table_grid_method(UiRequest request, ArmContext context);

}  // namespace vesk::server
