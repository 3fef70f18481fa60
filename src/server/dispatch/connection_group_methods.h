#pragma once
// The sidebar's group and order methods: moving connections, naming,
// colouring and marking groups, colouring a connection, and the groups.

#include "base/async/async.h"
#include "server/dispatch/method_handlers.h"

namespace vesk::server {

bool answers_connection_group_method(Method method);

base::Async<MethodResult> connection_group_method(UiRequest request, ArmContext context);

}  // namespace vesk::server
