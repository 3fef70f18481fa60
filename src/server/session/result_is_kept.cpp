/*
 * Forwards the look-up to the engine's own check and keeps no state here.
 */
#include "server/session/result_is_kept.h"

#include "engine/shell/result_tabs.h"

namespace vesk::server {

bool result_is_kept(const engine::EngineState& engine, std::string_view result_id) {
  return engine::result_is_held(engine, result_id);
}

}  // namespace vesk::server
