/*
 * Builds the engine state from the store's preferences and settings, then applies the settings
 * that act outside that state's construction: the connect timeout and the relock interval.
 */
#include "engine/workspace/workspace_stand_in.h"

#include <chrono>

#include "core/timeout/connect_timeout.h"
#include "engine/connections/connection_keys.h"
#include "engine/settings/apply_settings_patch.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/store.h"

namespace vesk::engine {

EngineContext load_workspace(boost::asio::any_io_executor executor, core::CoreClient core,
                             std::shared_ptr<Store> store) {
  EngineParts parts;
  parts.executor = std::move(executor);
  // Read before `store` is moved into `parts` on the next line; the settings load comes after it
  // and so goes through `parts.store`.
  parts.prefs = load_ui_prefs(*store);
  parts.store = std::move(store);
  parts.core = std::move(core);
  parts.first_prefs_rev = revision_start();
  parts.settings = load_settings(*parts.store);
  parts.first_settings_rev = revision_start();
  EngineContext engine = make_engine_state(std::move(parts));
  const Settings settings = current_settings(*engine);
  // Widened before multiplying: 5 seconds is 5,000,000,000 nanoseconds, more than 32 bits hold.
  core::set_connect_timeout_nanos(std::uint64_t{settings.connections.timeout_secs} * 1'000'000'000ULL);
  set_relock_interval(engine, relock_interval_of(settings));
  known_connection_keys(*engine);
  return engine;
}

core::Result<void> save_open_tabs(const EngineContext&) { return {}; }

}  // namespace vesk::engine
