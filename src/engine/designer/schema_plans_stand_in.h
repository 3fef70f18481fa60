#pragma once
// STAND-IN for the designer's schema-plan table until it lands: no plan is
// ever registered, so discarding one finds nothing.

#include <cstdint>

#include "engine/state/engine_state.h"

namespace vesk::engine {

// Removes a reviewed plan unless it is being applied; true when one went.
bool discard_schema_plan(const EngineState& engine, std::uint64_t plan_id);

}  // namespace vesk::engine
