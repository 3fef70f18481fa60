#pragma once
// The body of one request task: one text frame read as a request, carried
// out by the dispatcher, and answered with exactly one reply record on the
// session's reply channel (dropped when the session has ended).

#include <memory>
#include <string>

#include "base/async/async.h"
#include "base/async/mpsc_channel.h"
#include "server/http/server_state.h"
#include "server/session/ui_dispatcher.h"
#include "server/session/ui_session_shared.h"
#include "server/wire/reply_envelope.h"

namespace vesk::server {

base::Async<void> run_ui_request(ServerState state, std::shared_ptr<UiSessionShared> shared,
                                 base::BoundedSender<ReplyRecord> replies, std::string text,
                                 std::shared_ptr<const UiDispatcher> dispatcher);

}  // namespace vesk::server
