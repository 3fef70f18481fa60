/*
 * Decodes a request's method and parameters, then hands the result to dispatch_inner and passes
 * its outcome back. The dispatcher has no fields; what a request needs comes in as arguments.
 */
#include "server/session/ui_dispatcher.h"

#include "server/dispatch/dispatch_inner.h"
#include "server/dispatch/request_decoder.h"

namespace vesk::server {

namespace {

class DecodingDispatcher final : public UiDispatcher {
 public:
  base::Async<DispatchOutcome> dispatch(std::string method, base::json::Value params, const ServerState& state,
                                        std::shared_ptr<UiSessionShared> shared) const override {
    auto request = decode_ui_request(method, std::move(params));
    // A request that cannot be decoded ends here, before dispatch_inner is reached.
    if (!request) co_return std::unexpected(ErrorDto::bad_request(std::move(request.error())));
    // Named first: g++ 12 mishandles temporaries inside a co_await expression.
    auto dispatching = dispatch_inner(std::move(*request), state.engine, std::move(shared), state.dispatch_count);
    co_return co_await std::move(dispatching);
  }
};

}  // namespace

std::shared_ptr<const UiDispatcher> ui_dispatcher() {
  // Built once, on the first call, even when several threads make it together.
  static const auto dispatcher = std::make_shared<const DecodingDispatcher>();
  return dispatcher;
}

}  // namespace vesk::server
