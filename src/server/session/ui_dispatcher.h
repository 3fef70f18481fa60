#pragma once
// The request dispatcher as a request task sees it: the method's parameters
// read, then the request carried out. The server's own dispatcher is
// `ui_dispatcher()`; a session may be given another (tests do).

#include <expected>
#include <memory>
#include <string>

#include "base/async/async.h"
#include "base/json/value.h"
#include "server/http/server_state.h"
#include "server/session/ui_session_shared.h"
#include "server/wire/error_dto.h"
#include "server/wire/reply_result.h"

namespace vesk::server {

// The method's result, or the failure to answer.
using DispatchOutcome = std::expected<ReplyResult, ErrorDto>;

class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;

  // Parameters that do not fit the method, or a method that does not exist,
  // answer kind "badRequest" with the reader's message. May run long; the
  // caller keeps `state` alive until it ends.
  virtual base::Async<DispatchOutcome> dispatch(std::string method, base::json::Value params,
                                                const ServerState& state,
                                                std::shared_ptr<UiSessionShared> shared) const = 0;
};

// `decode_ui_request`, then `dispatch_inner` with the server's dispatch count.
std::shared_ptr<const UiDispatcher> ui_dispatcher();

}  // namespace vesk::server
