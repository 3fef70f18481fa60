#pragma once
// The connection methods the dispatcher answers itself: the sidebar's list
// of connections and connecting one.

#include "base/async/async.h"
#include "server/dispatch/method_handlers.h"

namespace vesk::server {

// Whether `connection_method` answers `method` in this build.
bool answers_connection_method(Method method);

base::Async<MethodResult> connection_method(UiRequest request, ArmContext context);

}  // namespace vesk::server
