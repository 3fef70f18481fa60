/*
 * Answers the two methods that open and close editing on a connection, each with the session state
 * as it stands afterwards. `editing_lock_method` runs `lock` on the spot and awaits `unlock`.
 */
#include "server/dispatch/editing_lock_methods.h"

#include <utility>

#include "engine/sessions/open_handles.h"
#include "engine/sessions/unlock_connection.h"
#include "server/params/row_operation_params.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/session_state_dto.h"

namespace vesk::server {

namespace {

// Takes its arguments by value because they must live in the coroutine's frame across the await.
base::Async<MethodResult> unlock(UiRequest request, ArmContext context) {
  const std::uint64_t handle = request.params<params::ConnParams>().conn;
  auto unlocking = engine::unlock_connection(context.engine, handle);
  core::Result<engine::SessionInfo> info = co_await std::move(unlocking);
  if (!info) co_return std::unexpected(ErrorDto::from_error(info.error()));
  co_return to_reply_value(session_state_dto(*info));
}

MethodResult lock(UiRequest& request, const ArmContext& context) {
  const std::uint64_t handle = request.params<params::ConnParams>().conn;
  engine::relock_handle(*context.engine, handle);
  // Read after the relock, so that the reply shows the locked session.
  return to_reply_value(session_state_dto(engine::open_session_info(*context.engine, handle)));
}

}  // namespace

bool answers_editing_lock_method(Method method) { return method == Method::unlock || method == Method::lock; }

base::Async<MethodResult> editing_lock_method(UiRequest request, ArmContext context) {
  // `lock` finishes before this returns, so it can borrow the request; `unlock` takes it over.
  if (request.method() == Method::lock) co_return lock(request, context);
  if (request.method() != Method::unlock) co_return std::unexpected(not_available(request.method()));
  auto answering = unlock(std::move(request), std::move(context));
  co_return co_await std::move(answering);
}

}  // namespace vesk::server
