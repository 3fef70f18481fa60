#pragma once
// The choice made at the start of every tool call: the app behind the held
// link or a new one, the local engine while the app is closed, or the
// failure of an app that is open but does not answer.

#include "base/async/async.h"
#include "server/mcp/call_route.h"
#include "server/mcp/relay_state.h"

namespace vesk::server {

inline constexpr std::string_view not_answering_text = "VESK is open but not answering. Try again in a moment.";

// Called with the relay state's lock held. Takes the held link out of
// `fields.link`; a Remote link belongs to the caller.
base::Async<CallRoute> connect_to_app(RelayFields& fields);

}  // namespace vesk::server
