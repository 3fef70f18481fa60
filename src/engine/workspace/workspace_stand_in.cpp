#include "engine/workspace/workspace_stand_in.h"

namespace vesk::engine {

EngineContext load_workspace(core::CoreClient core, std::shared_ptr<Store> store) {
  auto state = std::make_shared<EngineState>();
  state->store = std::move(store);
  state->core = std::move(core);
  return state;
}

core::Result<void> save_open_tabs(const EngineContext&) { return {}; }

}  // namespace vesk::engine
