#pragma once
// The connection methods that run the shell's connection tasks:
// switchDatabase, removeConnection, closeDatabase, disconnect,
// reconnectAfterEdit and switchQueryDatabase. Each runs as a task of its
// own that the request awaits.

#include "base/async/async.h"
#include "server/dispatch/method_handlers.h"

namespace vesk::server {

bool answers_connection_shell_method(Method method);

base::Async<MethodResult> connection_shell_method(UiRequest request, ArmContext context);

}  // namespace vesk::server
