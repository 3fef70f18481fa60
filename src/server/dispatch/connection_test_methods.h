#pragma once
// "testConnection": the connection form's Test, a saved connection or a
// draft of one opened once and closed again, nothing saved.

#include "base/async/async.h"
#include "server/dispatch/method_handlers.h"

namespace vesk::server {

// Whether `connection_test_method` answers `method` in this build.
bool answers_connection_test_method(Method method);

base::Async<MethodResult> connection_test_method(UiRequest request, ArmContext context);

}  // namespace vesk::server
