#include "engine/workspace/workspace_stand_in.h"

#include <chrono>

#include "engine/connections/connection_keys.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/store.h"

namespace vesk::engine {

EngineContext load_workspace(boost::asio::any_io_executor executor, core::CoreClient core,
                             std::shared_ptr<Store> store) {
  EngineParts parts;
  parts.executor = std::move(executor);
  parts.prefs = load_ui_prefs(*store);
  parts.store = std::move(store);
  parts.core = std::move(core);
  parts.first_prefs_rev = revision_start();
  EngineContext engine = make_engine_state(std::move(parts));
  const SettingsStandIn settings = current_settings(*engine);
  if (settings.relock_minutes) {
    engine->sessions->store_relock_interval(std::chrono::minutes(*settings.relock_minutes));
  }
  known_connection_keys(*engine);
  return engine;
}

core::Result<void> save_open_tabs(const EngineContext&) { return {}; }

}  // namespace vesk::engine
