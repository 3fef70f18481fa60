#pragma once
// The SQL editor's methods of the query family: completion at the caret,
// formatting, SQL files on the owner's disk, the run history and the saved
// queries.

#include "base/async/async.h"
#include "server/dispatch/method_handlers.h"

namespace vesk::server {

bool answers_editor_method(Method method);

base::Async<MethodResult> editor_method(UiRequest request, engine::EngineContext engine);

}  // namespace vesk::server
