#pragma once
// What a UI session writes of the engine's broadcasts: each event becomes
// push items (a scope and an event) in a fixed order. The session polls the
// receivers among its other sources and hands each event here; every
// receiver rings the session's bell when something arrives. A receiver that
// lagged becomes one "resync"; one whose source closed ends the session.

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "base/async/async.h"
#include "base/async/broadcast.h"
#include "engine/sessions/connection_state.h"
#include "engine/agents/agent_hub.h"
#include "engine/state/engine_push.h"
#include "engine/state/engine_state.h"
#include "engine/search/search_registry.h"
#include "engine/store/job_registry.h"
#include "engine/store/store_change.h"
#include "engine/tables/table_change.h"
#include "server/session/job_relay.h"
#include "server/session/session_bell.h"
#include "server/wire/push_frame.h"

namespace vesk::server {

// The engine's broadcasts one session follows.
struct UiEventSources {
  base::BroadcastReceiver<engine::EnginePush> shell;
  base::BroadcastReceiver<engine::ConnectionStateChange> sessions;
  base::BroadcastReceiver<engine::JobEvent> jobs;
  base::BroadcastReceiver<engine::StoreChange> store;
  base::BroadcastReceiver<engine::AgentEvent> agents;
  base::BroadcastReceiver<engine::SearchEvent> searches;
  base::BroadcastReceiver<engine::TableStateChange> tables;
};

UiEventSources subscribe_ui_events(const engine::EngineState& engine);

// One received outcome of one source, the index being the source.
using UiSourceEvent =
    std::variant<base::BroadcastRecv<engine::EnginePush>, base::BroadcastRecv<engine::ConnectionStateChange>,
                 base::BroadcastRecv<engine::JobEvent>, base::BroadcastRecv<engine::StoreChange>,
                 base::BroadcastRecv<engine::AgentEvent>, base::BroadcastRecv<engine::SearchEvent>,
                 base::BroadcastRecv<engine::TableStateChange>>;

// What one event becomes. `closed`: the source ended and so does the session.
struct FanOutItems {
  bool closed = false;
  std::vector<PushFrame> items;
  std::optional<RunPushStart> task;
};

class UiEventFanOut {
 public:
  static constexpr std::size_t source_count = std::variant_size_v<UiSourceEvent>;

  // Rings `bell` on every event of every source; then takes in the jobs
  // already running, so a job that starts in between is both listed and
  // announced, and kept once.
  UiEventFanOut(engine::EngineContext engine, UiEventSources sources, SessionBell bell);

  std::optional<UiSourceEvent> try_source(std::size_t source);

  // Awaits the blocking steps (connection states, history rows) before it
  // gives the items.
  base::Async<FanOutItems> handle(UiSourceEvent event);

 private:
  FanOutItems on_shell(const engine::EnginePush& push);
  base::Async<FanOutItems> on_session(engine::ConnectionStateChange change);
  base::Async<FanOutItems> on_store(engine::StoreChange change);
  base::Async<FanOutItems> on_agent(engine::AgentEvent event);
  FanOutItems on_search(const engine::SearchEvent& event);
  FanOutItems on_table(const engine::TableStateChange& change);

  engine::EngineContext engine_;
  UiEventSources sources_;
  JobRelay relay_;
};

}  // namespace vesk::server
