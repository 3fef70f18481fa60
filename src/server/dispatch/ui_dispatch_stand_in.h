#pragma once
// STAND-IN for the UI request dispatcher until it lands: no method is known
// yet, so every request is answered "Unknown method " and its name, and
// nothing reaches `dispatch_inner`. The dispatcher's method match, parameter
// readers and handlers replace this file.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "base/json/value.h"
#include "engine/state/engine_state.h"
#include "server/session/ui_session_shared.h"
#include "server/wire/error_dto.h"

namespace vesk::server {

// One decoded request: the method and its parameters read.
struct UiRequest {
  std::string method;
};

// The request, or the message that says why it cannot be read.
std::expected<UiRequest, std::string> decode_ui_request(std::string_view method, base::json::Value params);

base::Async<std::expected<base::json::Value, ErrorDto>> dispatch_inner(UiRequest request,
                                                                       engine::EngineContext engine,
                                                                       std::shared_ptr<UiSessionShared> shared,
                                                                       std::uint32_t dispatch_count);

}  // namespace vesk::server
