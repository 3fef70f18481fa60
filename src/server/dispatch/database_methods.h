#pragma once
// The methods on the databases of a connection and on labels: opening a
// database beside a connection, using another database, the default
// database, a database's environment, label, read-only rule and hidden
// flag, and saving and deleting labels.

#include "base/async/async.h"
#include "server/dispatch/method_handlers.h"

namespace vesk::server {

// Whether `database_method` answers `method` in this build.
bool answers_database_method(Method method);

base::Async<MethodResult> database_method(UiRequest request, ArmContext context);

}  // namespace vesk::server
