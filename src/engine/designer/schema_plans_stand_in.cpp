/*
 * Reports that nothing was discarded, whatever plan id is given.
 */
#include "engine/designer/schema_plans_stand_in.h"

namespace vesk::engine {

bool discard_schema_plan(const EngineState&, std::uint64_t) { return false; }

}  // namespace vesk::engine
