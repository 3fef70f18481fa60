#pragma once
// Who answers a decoded request. `dispatch_inner` routes each method by its
// family: the connection, table-data and workspace methods to their arms,
// every other family to its handler. A handler is given only its own
// family's methods.

#include <cstdint>
#include <memory>

#include "base/async/async.h"
#include "engine/state/engine_state.h"
#include "server/dispatch/method_result.h"
#include "server/dispatch/ui_request.h"
#include "server/session/ui_session_shared.h"

namespace vesk::server {

// What the dispatcher's own arms are given with their request.
struct ArmContext {
  engine::EngineContext engine;
  std::shared_ptr<UiSessionShared> session;
  std::uint32_t dispatch_count = 0;  // the row bound of the session
};

class MethodHandlers {
 public:
  virtual ~MethodHandlers() = default;

  // A connection, table-data or workspace method.
  virtual base::Async<MethodResult> own_method(UiRequest request, ArmContext context) const = 0;

  virtual base::Async<MethodResult> query_method(UiRequest request, engine::EngineContext engine,
                                                 std::uint32_t dispatch_count) const = 0;
  virtual base::Async<MethodResult> tools_method(UiRequest request, engine::EngineContext engine) const = 0;
  virtual base::Async<MethodResult> admin_method(UiRequest request, engine::EngineContext engine) const = 0;
  virtual base::Async<MethodResult> shell_extras_method(UiRequest request, engine::EngineContext engine) const = 0;
  virtual base::Async<MethodResult> import_method(UiRequest request, engine::EngineContext engine) const = 0;
  virtual base::Async<MethodResult> agent_method(UiRequest request, engine::EngineContext engine) const = 0;
};

// The server's handlers.
const MethodHandlers& server_method_handlers();

// The answer of a method whose arm or handler is not in this build: kind
// "other", "{method} is not available in this build".
ErrorDto not_available(Method method);

}  // namespace vesk::server
