/*
 * Builds the engine state, saves the tabs when it goes, and gives out settings copies and revision
 * starts. make_engine_state creates the parts in order of need: the job registry uses the core
 * client and clock set before it, and the shell later receives the store and executor. Settings
 * values are read under the settings cell's mutex.
 */
#include "engine/state/engine_state.h"

#include <algorithm>
#include <utility>

#include "base/time/unix_millis.h"
#include "engine/aws/open_ssm_session_ids.h"
#include "engine/runs/kept_results.h"
#include "engine/runs/tab_session_table.h"
#include "engine/sessions/dialect_probe.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/agents/agent_hub.h"
#include "engine/state/catalog_view_cache.h"
#include "engine/search/search_registry.h"
#include "engine/state/shell_state.h"
#include "engine/state/work_in_flight.h"
#include "engine/store/clock.h"
#include "engine/store/job_registry.h"
#include "engine/tables/table_states.h"
#include "engine/transfer/import_drafts.h"
#include "engine/connections/database_switch.h"
#include "engine/designer/object_plan_registry.h"
#include "engine/designer/schema_plan_registry.h"
#include "engine/workspace/tabs_saving.h"

namespace vesk::engine {

namespace {

// A job's worker requests are stopped with the core's `Cancel`; nobody waits
// for its reply.
class CoreRequestCanceller final : public WorkerRequestCanceller {
 public:
  explicit CoreRequestCanceller(base::UnboundedSender<core::CoreMessage> requests) : requests_(std::move(requests)) {}

  void cancel_request(std::uint64_t request_id) override {
    core::send_core_request(requests_, core::requests::Cancel{.run_id = request_id});
  }

 private:
  // A sender of its own, so the canceller holds no reference back to the engine.
  base::UnboundedSender<core::CoreMessage> requests_;
};

std::atomic<std::uint64_t> last_revision_start{0};

}  // namespace

EngineState::~EngineState() {
  // The destructor body runs before any member is destroyed, so the shell and its store are still
  // there. A state that was never assembled has no shell.
  if (shell) flush_tabs_if_changed(shell);
}

EngineContext make_engine_state(EngineParts parts) {
  auto engine = std::make_shared<EngineState>();
  engine->executor = parts.executor;
  engine->store = std::move(parts.store);
  engine->core = std::move(parts.core);
  engine->clock = parts.clock ? std::move(parts.clock) : std::make_shared<RuntimeClock>();
  engine->jobs = JobRegistry::create(parts.executor, std::make_shared<CoreRequestCanceller>(engine->core.requests),
                                     engine->clock);
  engine->sessions = std::make_shared<SessionsRegistry>();
  engine->import_drafts = std::make_shared<ImportDrafts>();
  engine->shell =
      std::make_shared<ShellState>(std::move(parts.prefs), parts.first_prefs_rev, parts.reveal_connections);
  engine->settings = std::make_shared<SettingsCell>();
  engine->settings->value = std::move(parts.settings);
  engine->settings->revision = parts.first_settings_rev;
  // A plain pointer, because a shared one held by a member would keep the engine alive for good
  // and its destructor would never run.
  engine->tables = std::make_shared<TableStates>(engine.get());
  engine->work = std::make_shared<WorkInFlight>();
  engine->catalog = std::make_shared<CatalogViewCache>();
  engine->catalog->schema_plans = std::make_shared<SchemaPlanRegistry>();
  engine->catalog->object_plans = std::make_shared<ObjectPlanRegistry>();
  // The tab save is handed the shell alone, so the shell needs its own share of the store and the
  // executor.
  engine->shell->store = engine->store;
  engine->shell->executor = parts.executor;
  engine->tab_sessions = std::make_shared<TabSessionTable>();
  engine->kept_results = std::make_shared<KeptResults>();
  engine->dialects = std::make_shared<DialectCache>();
  engine->agents = std::make_shared<AgentHub>();
  engine->searches = std::make_shared<SearchRegistry>();
  engine->database_switches = std::make_shared<DatabaseSwitchSet>();

  // The callback is registered outside the engine and can outlive it. A weak pointer lets the
  // registry go, after which the listing is empty.
  std::weak_ptr<SessionsRegistry> sessions = engine->sessions;
  set_open_ssm_session_ids_source([sessions] {
    if (auto registry = sessions.lock()) return registry->open_ssm_session_ids();
    return std::vector<std::string>{};
  });
  return engine;
}

Settings current_settings(const EngineState& engine) {
  std::lock_guard guard(engine.settings->mutex);
  return engine.settings->value.clone();
}

// Reads the atomic without the mutex, so pairing it with a separate current_settings call can mix
// two states; settings_copy_for_reply takes both under one lock.
std::uint64_t settings_revision(const EngineState& engine) { return engine.settings->revision.load(); }

SettingsCopy settings_copy_for_reply(const EngineState& engine) {
  std::lock_guard guard(engine.settings->mutex);
  return {engine.settings->revision.load(), engine.settings->value.clone()};
}

std::uint64_t revision_start() {
  // Each millisecond spans 1024 revisions. At clock 1000 the first call gives 1024000, and a
  // second in the same millisecond gives 1025024.
  const std::uint64_t from_clock = base::unix_time_ms() << 10;
  std::uint64_t previous = last_revision_start.load();
  std::uint64_t next = 0;
  do {
    next = std::max(from_clock, previous + 1024);
  } while (!last_revision_start.compare_exchange_weak(previous, next));
  // A failed exchange reloads `previous`, so the loop computed `next` again from the newest value
  // and two threads cannot get the same start.
  return next;
}

}  // namespace vesk::engine
