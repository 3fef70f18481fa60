#pragma once
// The request decoder: a method name and its params value become one
// `UiRequest`, or the one-line message the request is refused with (kind
// "badRequest"). Pure: no state, no I/O, nothing shared.

#include <expected>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "server/dispatch/ui_request.h"

namespace vesk::server {

// "Unknown method {name}" when no method has the name byte for byte; a
// method without params never looks at `params`; otherwise the params engine
// reads the record and words a failure in the method's form.
std::expected<UiRequest, std::string> decode_ui_request(std::string_view method, base::json::Value params);

}  // namespace vesk::server
