/*
 * Passes an admin request to the first group that claims its method: server administration,
 * objects, shell administration, then search. A method none of them claims gets the
 * method_not_in_build reply.
 */
#include "server/dispatch/family_frame.h"
#include "server/dispatch/family_handlers.h"
#include "server/dispatch/object_methods.h"
#include "server/dispatch/search_methods.h"
#include "server/dispatch/server_admin_methods.h"
#include "server/dispatch/shell_admin_methods.h"

namespace vesk::server {

base::Async<MethodResult> handle_admin_method(UiRequest request, engine::EngineContext engine) {
  expect_family(request.method(), MethodFamily::Admin);
  // Each branch moves the request away and returns, so the tests must read the method before any
  // move.
  if (answers_server_admin_method(request.method())) {
    auto answering = server_admin_method(std::move(request), std::move(engine));
    co_return co_await std::move(answering);
  }
  if (answers_object_method(request.method())) {
    auto answering = object_method(std::move(request), std::move(engine));
    co_return co_await std::move(answering);
  }
  if (answers_shell_admin_method(request.method())) {
    auto answering = shell_admin_method(std::move(request), std::move(engine));
    co_return co_await std::move(answering);
  }
  // Search answers directly, with nothing to await.
  if (answers_search_method(request.method())) co_return search_method(request, engine);
  co_return method_not_in_build(request.method());
}

}  // namespace vesk::server
