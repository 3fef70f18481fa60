#pragma once
// The administration methods that serve the front end's shell rather than
// a database: the colour themes, suggestions for the connection form, a
// table tab's related-row filter dropped once the grid's filter left it,
// and the connection a saved query opens on.

#include <optional>
#include <vector>

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "engine/workspace/tab_filter.h"
#include "engine/workspace/workspace_reply.h"
#include "server/dispatch/method.h"
#include "server/dispatch/method_result.h"
#include "server/dispatch/ui_request.h"

namespace vesk::server {

bool answers_shell_admin_method(Method method);

base::Async<MethodResult> shell_admin_method(UiRequest request, engine::EngineContext engine);

// The related-row filter of the tab in the snapshot, its conditions on any
// column set apart; none when the tab is not there or has none.
std::optional<engine::TabFilter> related_filter_of_tab(const engine::WorkspaceDto& snapshot, std::uint64_t tab);

}  // namespace vesk::server
