// Where each method goes: the dispatcher's own arms by their files, the six
// families to their handlers. A method no arm answers is not available in
// this build.

#include "server/dispatch/connection_extras_methods.h"
#include "server/dispatch/connection_group_methods.h"
#include "server/dispatch/connection_methods.h"
#include "server/dispatch/connection_test_methods.h"
#include "server/dispatch/connection_shell_methods.h"
#include "server/dispatch/database_methods.h"
#include "server/dispatch/editing_lock_methods.h"
#include "server/dispatch/family_handlers.h"
#include "server/dispatch/grid_extras_methods.h"
#include "server/dispatch/method_handlers.h"
#include "server/dispatch/workspace_methods.h"
#include "server/dispatch/table_grid_methods.h"
#include "server/dispatch/table_filter_methods.h"

namespace vesk::server {

namespace {

// Holds no fields, so one const instance can serve every request; what a request needs travels in
// the arguments. own_method and query_method are coroutines that pick an arm, while the other five
// hand back their family handler's Async unchanged.
class OwnMethodRoutes final : public MethodHandlers {
 public:
  // Asks the arms in turn and the first that claims the method answers, so if two claimed the same
  // method the earlier one would win. The tests read request.method() while the request is still
  // whole: request and context are moved only inside the branch that is taken, and that branch
  // returns. A new arm has to keep to this, or a later test would read a moved-from request.
  base::Async<MethodResult> own_method(UiRequest request, ArmContext context) const override {
    if (answers_connection_method(request.method())) {
      // The Async stays in a named local, so it lives in this coroutine's frame until its result
      // has been returned. The request and context are handed over here and must not be read
      // afterwards.
      auto answering = connection_method(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    if (answers_connection_shell_method(request.method())) {
      auto answering = connection_shell_method(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    if (answers_database_method(request.method())) {
      auto answering = database_method(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    if (answers_connection_group_method(request.method())) {
      auto answering = connection_group_method(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    if (answers_workspace_method(request.method())) {
      // Takes the engine alone rather than the whole context, which lets query_method call the
      // same function although it has no ArmContext.
      auto answering = workspace_method(std::move(request), std::move(context.engine));
      co_return co_await std::move(answering);
    }
    if (answers_settings_method(request.method())) {
      auto answering = settings_method(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    // This arm and the next give a finished MethodResult, not an Async, so nothing is awaited and
    // they can borrow the request and context by reference.
    if (answers_view_layout_method(request.method())) co_return view_layout_method(request, context);
    if (answers_table_filter_method(request.method())) co_return table_filter_method(request, context);
    if (answers_connection_extras_method(request.method())) {
      auto answering = connection_extras_method(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    if (answers_connection_test_method(request.method())) {
      auto answering = connection_test_method(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    if (answers_table_grid_method(request.method())) {
      auto answering = table_grid_method(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    if (answers_grid_extras_method(request.method())) {
      auto answering = grid_extras_method(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    if (answers_editing_lock_method(request.method())) {
      auto answering = editing_lock_method(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    // Reached only when no arm claimed the method, so nothing has been moved and the request can
    // still name its method in the error.
    co_return std::unexpected(not_available(request.method()));
  }
  base::Async<MethodResult> query_method(UiRequest request, engine::EngineContext engine,
                                         std::uint32_t dispatch_count) const override {
    // Workspace methods are taken out first; the rest go to handle_query_method, the only one of
    // the two that is given the dispatch count.
    if (answers_workspace_method(request.method())) {
      auto answering = workspace_method(std::move(request), std::move(engine));
      co_return co_await std::move(answering);
    }
    auto answering = handle_query_method(std::move(request), std::move(engine), dispatch_count);
    co_return co_await std::move(answering);
  }
  // Not a coroutine: the handler's Async is returned as it is, without another frame around it.
  // The four methods below work the same way.
  base::Async<MethodResult> tools_method(UiRequest request, engine::EngineContext engine) const override {
    return handle_tools_method(std::move(request), std::move(engine));
  }
  base::Async<MethodResult> admin_method(UiRequest request, engine::EngineContext engine) const override {
    return handle_admin_method(std::move(request), std::move(engine));
  }
  base::Async<MethodResult> shell_extras_method(UiRequest request, engine::EngineContext engine) const override {
    return handle_shell_extras_method(std::move(request), std::move(engine));
  }
  base::Async<MethodResult> import_method(UiRequest request, engine::EngineContext engine) const override {
    return handle_import_method(std::move(request), std::move(engine));
  }
  base::Async<MethodResult> agent_method(UiRequest request, engine::EngineContext engine) const override {
    return handle_agent_method(std::move(request), std::move(engine));
  }
};

}  // namespace

// The instance is built on the first call, once even when several threads arrive together. Callers
// borrow the reference and do not own it.
const MethodHandlers& server_method_handlers() {
  static const OwnMethodRoutes handlers;
  return handlers;
}

}  // namespace vesk::server
