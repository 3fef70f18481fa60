/*
 * Checks that a request belongs to the agent family and passes it to agent_control_method, with
 * method_not_in_build as the reply for a method that is not claimed.
 */
#include "server/dispatch/agent_methods.h"
#include "server/dispatch/family_handlers.h"
#include "server/dispatch/family_frame.h"

namespace vesk::server {

base::Async<MethodResult> handle_agent_method(UiRequest request, engine::EngineContext engine) {
  expect_family(request.method(), MethodFamily::Agent);
  if (answers_agent_control_method(request.method())) {
    auto answering = agent_control_method(std::move(request), std::move(engine));
    co_return co_await std::move(answering);
  }
  co_return method_not_in_build(request.method());
}

}  // namespace vesk::server
