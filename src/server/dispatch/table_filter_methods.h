#pragma once
// The table grid's filter and layout methods: the typed condition and the
// chips turned into each other, the search bar's suggestions and steps,
// and the stored column layout and widths. Each answers at once from the
// open table; none publishes a push event.

#include "server/dispatch/method_handlers.h"

namespace vesk::server {

bool answers_table_filter_method(Method method);
MethodResult table_filter_method(UiRequest& request, const ArmContext& context);

}  // namespace vesk::server
