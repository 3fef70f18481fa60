/*
 * Does nothing and reads neither argument, so repeated calls change nothing.
 */
#include "engine/agents/session_approvals_stand_in.h"

namespace vesk::engine {

void close_session_requests(const EngineContext&, std::string_view) {}

}  // namespace vesk::engine
