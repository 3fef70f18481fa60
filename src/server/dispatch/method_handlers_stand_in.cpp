// STAND-IN for the method arms and family handlers until they land: every
// method answers that it is not available in this build. Each arm or
// handler that lands takes its methods out of here.

#include "server/dispatch/method_handlers.h"

namespace vesk::server {

namespace {

class StandInHandlers final : public MethodHandlers {
 public:
  base::Async<MethodResult> own_method(UiRequest request, ArmContext) const override {
    co_return std::unexpected(not_available(request.method()));
  }
  base::Async<MethodResult> query_method(UiRequest request, engine::EngineContext, std::uint32_t) const override {
    co_return std::unexpected(not_available(request.method()));
  }
  base::Async<MethodResult> tools_method(UiRequest request, engine::EngineContext) const override {
    co_return std::unexpected(not_available(request.method()));
  }
  base::Async<MethodResult> admin_method(UiRequest request, engine::EngineContext) const override {
    co_return std::unexpected(not_available(request.method()));
  }
  base::Async<MethodResult> shell_extras_method(UiRequest request, engine::EngineContext) const override {
    co_return std::unexpected(not_available(request.method()));
  }
  base::Async<MethodResult> import_method(UiRequest request, engine::EngineContext) const override {
    co_return std::unexpected(not_available(request.method()));
  }
  base::Async<MethodResult> agent_method(UiRequest request, engine::EngineContext) const override {
    co_return std::unexpected(not_available(request.method()));
  }
};

}  // namespace

const MethodHandlers& server_method_handlers() {
  static const StandInHandlers handlers;
  return handlers;
}

}  // namespace vesk::server
