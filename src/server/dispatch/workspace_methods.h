#pragma once
// The workspace methods. The tab methods read the workspace, open, close,
// arrange and walk through tabs, keep a query tab's text and report unsaved
// work; each runs on the blocking pool (a shell command may write the
// settings) and answers the workspace record, alone or beside its own
// result. Quick open and the command list run there too. The methods that
// touch the state store for settings, preferences and the last session run
// there as well; the cached reads, the theme and the table view's panel,
// copy-setting and structure-view methods answer on the request task
// without suspending.

#include "base/async/async.h"
#include "server/dispatch/method_handlers.h"

namespace vesk::server {

bool answers_workspace_method(Method method);
base::Async<MethodResult> workspace_method(UiRequest request, engine::EngineContext engine);

bool answers_settings_method(Method method);
base::Async<MethodResult> settings_method(UiRequest request, ArmContext context);

bool answers_view_layout_method(Method method);
MethodResult view_layout_method(UiRequest& request, const ArmContext& context);

}  // namespace vesk::server
