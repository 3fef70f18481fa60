#pragma once

#include <string_view>

#include "engine/state/engine_state.h"

namespace vesk::server {

// Whether an agent's result is still in the kept-results queue, as the
// owner sees it (any session's entry counts). A look under the queue's lock.
bool result_is_kept(const engine::EngineState& engine, std::string_view result_id);

}  // namespace vesk::server
