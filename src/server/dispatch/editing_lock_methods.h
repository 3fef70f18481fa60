#pragma once
// "unlock" and "lock": editing on a connection opened read-only, through a
// second, writable session that "lock" closes again.

#include "base/async/async.h"
#include "server/dispatch/method_handlers.h"

namespace vesk::server {

// Whether `editing_lock_method` answers `method` in this build.
bool answers_editing_lock_method(Method method);

base::Async<MethodResult> editing_lock_method(UiRequest request, ArmContext context);

}  // namespace vesk::server
