/*
 * Hands a tools request to the first group that claims its method: tool reads, schema plans,
 * backups, then transfers. Each group is a pair, a predicate that looks at the method and a
 * handler that takes over both request and engine. A method that no group claims is answered by
 * method_not_in_build.
 */
#include "server/dispatch/backup_methods.h"
#include "server/dispatch/family_handlers.h"
#include "server/dispatch/family_frame.h"
#include "server/dispatch/schema_plan_methods.h"
#include "server/dispatch/tool_read_methods.h"
#include "server/dispatch/transfer_methods.h"

namespace vesk::server {

base::Async<MethodResult> handle_tools_method(UiRequest request, engine::EngineContext engine) {
  expect_family(request.method(), MethodFamily::Tools);
  if (answers_tool_read_method(request.method())) {
    auto answering = tool_read_method(std::move(request), std::move(engine));
    co_return co_await std::move(answering);
  }
  if (answers_schema_plan_method(request.method())) {
    auto answering = schema_plan_method(std::move(request), std::move(engine));
    co_return co_await std::move(answering);
  }
  if (answers_backup_method(request.method())) {
    auto answering = backup_method(std::move(request), std::move(engine));
    co_return co_await std::move(answering);
  }
  if (answers_transfer_method(request.method())) {
    auto answering = handle_transfer_method(std::move(request), std::move(engine));
    co_return co_await std::move(answering);
  }
  // Still reads a whole request: the moves above sit in branches that return.
  co_return method_not_in_build(request.method());
}

}  // namespace vesk::server
