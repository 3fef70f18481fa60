#pragma once
// The workspace methods the dispatcher answers itself, each on the request
// task without suspending: the tab methods, the settings, preferences,
// theme and palette methods, and the panel, copy-setting and structure-view
// methods of the table view.

#include "server/dispatch/method_handlers.h"

namespace vesk::server {

bool answers_tab_method(Method method);
MethodResult tab_method(UiRequest& request, const ArmContext& context);

bool answers_settings_method(Method method);
MethodResult settings_method(UiRequest& request, const ArmContext& context);

bool answers_view_layout_method(Method method);
MethodResult view_layout_method(UiRequest& request, const ArmContext& context);

}  // namespace vesk::server
