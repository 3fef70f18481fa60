#pragma once
// The server tools of an open connection: its server's sessions, roles and
// summary, its databases with their labels, and ending a session. The
// lists never fail the request: a failed read answers the empty list with
// the reason beside it.

#include <cstdint>
#include <vector>

#include "base/async/async.h"
#include "core/admin/database_entry.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "server/dispatch/method.h"
#include "server/dispatch/method_result.h"
#include "server/dispatch/ui_request.h"
#include "server/wire/database_entry_dto.h"

namespace vesk::server {

bool answers_server_admin_method(Method method);

base::Async<MethodResult> server_admin_method(UiRequest request, engine::EngineContext engine);

// The listed databases of the connection on `handle` with their stored
// rows, labels, suggested environments and default mark, in list order;
// without labels when the handle is no longer open, the error when its
// saved connection cannot be read. Blocking: reads the store.
core::Result<std::vector<DatabaseEntryDto>> database_entry_dtos(const engine::EngineState& engine,
                                                               std::uint64_t handle,
                                                               const std::vector<core::DatabaseEntry>& listed);

}  // namespace vesk::server
