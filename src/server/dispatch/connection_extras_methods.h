#pragma once
// The connection dialog's and sidebar's extra methods: the label list and a
// connection's table list read again; SSH host keys and the owner's SSH
// hosts; the AWS tools, profiles, sessions, sign-in and identity; the
// saved tunnels; restarting a connection, connection URLs both ways, the
// saved connections that could not be read and an environment's read-only
// rule.

#include "base/async/async.h"
#include "server/dispatch/method_handlers.h"

namespace vesk::server {

// Whether `connection_extras_method` answers `method` in this build.
bool answers_connection_extras_method(Method method);

base::Async<MethodResult> connection_extras_method(UiRequest request, ArmContext context);

}  // namespace vesk::server
