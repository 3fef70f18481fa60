/*
 * Saves the session while the states still show what is open, then marks them closed before
 * releasing the handles, and last waits for the core's replies.
 */
#include "engine/sessions/close_all.h"

#include <vector>

#include "core/bridge/core_client.h"
#include "engine/sessions/last_session.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/release_handles.h"
#include "engine/sessions/sessions_registry.h"

namespace vesk::engine {

base::Async<void> close_all_connections(EngineContext engine) {
  save_last_session(*engine);
  engine->sessions->clear_current_databases();
  for (const auto& [key, state] : list_connection_states(*engine)) {
    engine->sessions->mark_connection_closed(key, false);
  }
  // Replies are gathered from all handles before the first is awaited, so one slow answer does not
  // delay releasing the others.
  std::vector<core::CoreReplyReceiver> closes;
  for (const auto& [handle, connection_id] : list_open_handles(*engine)) {
    for (core::CoreReplyReceiver& reply : release_core_handle(*engine, handle)) closes.push_back(std::move(reply));
  }
  for (core::CoreReplyReceiver& reply : closes) (void)co_await core::await_core_reply(std::move(reply));
}

}  // namespace vesk::engine
