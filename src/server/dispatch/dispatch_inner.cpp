/*
 * Routes a decoded request to the handler of its method's family and passes the handler's result
 * back unchanged. The short overload only adds the server's own handler table, so both forms share
 * one switch. Request and engine are moved into the chosen handler, which owns them from then on.
 */
#include "server/dispatch/dispatch_inner.h"

#include <string>

namespace vesk::server {

ErrorDto not_available(Method method) {
  return ErrorDto::make("other", std::string(method_name(method)) + " is not available in this build");
}

base::Async<MethodResult> dispatch_inner(UiRequest request, engine::EngineContext engine,
                                         std::shared_ptr<UiSessionShared> shared, std::uint32_t dispatch_count) {
  // Not a coroutine itself: it returns the other overload's task. That task holds the handler
  // table by reference, so the table must outlive it.
  return dispatch_inner(std::move(request), std::move(engine), std::move(shared), dispatch_count,
                        server_method_handlers());
}

base::Async<MethodResult> dispatch_inner(UiRequest request, engine::EngineContext engine,
                                         std::shared_ptr<UiSessionShared> shared, std::uint32_t dispatch_count,
                                         const MethodHandlers& handlers) {
  // Each branch names its call first: g++ 12 mishandles temporaries inside a
  // co_await expression.
  switch (family_of(request.method())) {
    case MethodFamily::Connections:
    case MethodFamily::TableData:
    case MethodFamily::SavedConnections:
    case MethodFamily::Workspace: {
      // Only these families get the UI session's shared part, bundled with the engine and the
      // dispatch count; Query gets the count alone, the rest neither.
      ArmContext context{std::move(engine), std::move(shared), dispatch_count};
      auto answering = handlers.own_method(std::move(request), std::move(context));
      co_return co_await std::move(answering);
    }
    case MethodFamily::Query: {
      auto answering = handlers.query_method(std::move(request), std::move(engine), dispatch_count);
      co_return co_await std::move(answering);
    }
    case MethodFamily::Tools: {
      auto answering = handlers.tools_method(std::move(request), std::move(engine));
      co_return co_await std::move(answering);
    }
    case MethodFamily::Admin: {
      auto answering = handlers.admin_method(std::move(request), std::move(engine));
      co_return co_await std::move(answering);
    }
    case MethodFamily::ShellExtras: {
      auto answering = handlers.shell_extras_method(std::move(request), std::move(engine));
      co_return co_await std::move(answering);
    }
    case MethodFamily::Import: {
      auto answering = handlers.import_method(std::move(request), std::move(engine));
      co_return co_await std::move(answering);
    }
    case MethodFamily::Agent: {
      auto answering = handlers.agent_method(std::move(request), std::move(engine));
      co_return co_await std::move(answering);
    }
  }
  // Reached only when no branch ran, so `request` has not been moved from and its method can still
  // be named.
  co_return std::unexpected(not_available(request.method()));
}

}  // namespace vesk::server
