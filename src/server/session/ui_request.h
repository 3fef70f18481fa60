#pragma once
// The body of one request: one text frame read as a request, carried out by
// the dispatcher, and answered with exactly one reply record.

#include <memory>
#include <string_view>

#include "base/async/async.h"
#include "server/http/server_state.h"
#include "server/session/ui_dispatcher.h"
#include "server/session/ui_session_shared.h"
#include "server/wire/reply_envelope.h"

namespace vesk::server {

// `state`, `text` and `dispatcher` must outlive the answer.
base::Async<ReplyRecord> answer_ui_request(const ServerState& state, std::shared_ptr<UiSessionShared> shared,
                                           std::string_view text, const UiDispatcher& dispatcher);

}  // namespace vesk::server
