#pragma once  // Notes on this area: docs/engine/sessions.md
// The engine handle: one per process, built once by `load_workspace` and
// shared by every request task, session and background task of the engine.
// Other pieces call it `EngineContext`.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>

#include "core/bridge/core_client.h"
#include "engine/connections/ui_prefs.h"
#include "engine/settings/settings_cache.h"

namespace vesk::engine {

class Store;
class Clock;
class JobRegistry;
class SessionsRegistry;
class TableStates;
class WorkInFlight;
class CatalogViewCache;
class ImportDrafts;
struct ShellState;
struct TabSessionTable;
struct KeptResults;
class DialectCache;
struct AgentHub;
class SearchRegistry;
class DatabaseSwitchSet;

// Releasing the last copy of the handle (`EngineContext`) saves the open tabs
// at once when they changed since the last save, before any member goes;
// that release never throws, and must not happen while a lock of the shell
// state is held.
struct EngineState {
  EngineState() = default;
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;
  ~EngineState();

  // Runs the engine's own tasks: relock timers and job deadlines.
  boost::asio::any_io_executor executor;
  std::shared_ptr<Store> store;
  core::CoreClient core;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<JobRegistry> jobs;
  std::shared_ptr<SessionsRegistry> sessions;
  std::shared_ptr<ShellState> shell;
  std::shared_ptr<SettingsCell> settings;
  std::shared_ptr<TableStates> tables;
  std::shared_ptr<WorkInFlight> work;
  std::shared_ptr<CatalogViewCache> catalog;
  // Query tabs and their runs: the tab sessions with the held runs, the
  // kept agent results and each handle's dialect settings.
  std::shared_ptr<TabSessionTable> tab_sessions;
  std::shared_ptr<KeptResults> kept_results;
  std::shared_ptr<DialectCache> dialects;
  std::shared_ptr<ImportDrafts> import_drafts;
  std::shared_ptr<AgentHub> agents;
  std::shared_ptr<SearchRegistry> searches;
  // The connection keys with a database switch under way.
  std::shared_ptr<DatabaseSwitchSet> database_switches;
  // Only the UI server records the last session; off when the engine is made.
  std::atomic<bool> last_session_recording{false};
  // Serialises every read-modify-write of the last session; taken before the
  // store's lock.
  std::mutex last_session_mutex;
};

// Copies share one engine; background loops end when theirs is the last.
using EngineContext = std::shared_ptr<EngineState>;

// What an engine is built from.
struct EngineParts {
  boost::asio::any_io_executor executor;
  std::shared_ptr<Store> store;
  core::CoreClient core;
  // The runtime's timer when none is given.
  std::shared_ptr<Clock> clock;
  Settings settings;
  std::uint64_t first_settings_rev = 0;
  // The sidebar preferences published first, and their revision.
  UiPrefs prefs;
  std::uint64_t first_prefs_rev = 0;
  bool reveal_connections = false;
};

// Assembles the engine: its registries, the job registry whose worker
// requests are cancelled with the core's `Cancel`, the shell state, and the
// listing of this process's open SSM sessions, which from now on asks this
// engine's registry.
EngineContext make_engine_state(EngineParts parts);

// The start of the revision counters: the wall clock in milliseconds
// shifted left by 10 bits, raised above every value given out before in
// this process, so revisions keep growing across restarts.
std::uint64_t revision_start();

}  // namespace vesk::engine
