#include "server/dispatch/family_handlers.h"
#include "server/dispatch/family_frame.h"

namespace vesk::server {

base::Async<MethodResult> handle_admin_method(UiRequest request, engine::EngineContext) {
  expect_family(request.method(), MethodFamily::Admin);
  // No method of this family has its work in this build yet.
  co_return method_not_in_build(request.method());
}

}  // namespace vesk::server
