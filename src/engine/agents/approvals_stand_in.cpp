/*
 * Gives close_all_approvals an empty body, so a call returns without touching the engine.
 */
#include "engine/agents/approvals_stand_in.h"

namespace vesk::engine {

void close_all_approvals(const EngineContext&) {}

}  // namespace vesk::engine
