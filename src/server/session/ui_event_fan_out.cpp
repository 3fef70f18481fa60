#include "server/session/ui_event_fan_out.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/runtime/run_blocking.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/database_labels.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/shell_state.h"
#include "engine/store/store.h"
#include "engine/tables/table_states.h"
#include "server/session/agent_dtos.h"
#include "server/wire/history_replies.h"
#include "server/wire/agent_events.h"
#include "server/wire/job_events.h"
#include "server/wire/search_events.h"
#include "server/wire/search_of_engine.h"
#include "server/wire/changes_of_view.h"
#include "server/wire/session_state_dto.h"
#include "server/wire/workspace_of_engine.h"

namespace vesk::server {

namespace {

template <class T>
void ring_on_send(base::BroadcastReceiver<T>& receiver, const SessionBell& bell) {
  receiver.set_bell([bell] { bell.send({}); });
}

FanOutItems one(PushFrame frame) {
  FanOutItems out;
  out.items.push_back(std::move(frame));
  return out;
}

ApprovalOutcomeDto approval_outcome_dto(engine::ApprovalOutcome outcome) {
  switch (outcome) {
    case engine::ApprovalOutcome::Allowed:
      return ApprovalOutcomeDto::Allowed;
    case engine::ApprovalOutcome::Denied:
      return ApprovalOutcomeDto::Denied;
    case engine::ApprovalOutcome::TimedOut:
      return ApprovalOutcomeDto::TimedOut;
    case engine::ApprovalOutcome::Closed:
    case engine::ApprovalOutcome::LevelChanged:
    case engine::ApprovalOutcome::Overloaded:
      break;
  }
  return ApprovalOutcomeDto::Closed;
}

// The "session" record: a failure explained with its saved connection (or
// without it when the lookup fails); a connected state with the database,
// environment, label and read-only mark of the connection's last open
// database, left out when it has none.
ConnectionStateDto session_state(const engine::EngineState& engine, const engine::ConnectionStateChange& change) {
  const auto& value = change.state.value;
  std::optional<engine::SavedConnection> saved;
  OpenDatabaseFacts open;
  if (std::holds_alternative<engine::ConnectionState::Failed>(value) ||
      std::holds_alternative<engine::ConnectionState::Lost>(value)) {
    if (auto found = engine::find_saved_connection(engine, change.connection_id)) saved = std::move(*found);
  } else if (change.state.if_open()) {
    const std::vector<std::uint64_t> handles = engine::handles_of_connection(engine, change.connection_id);
    if (!handles.empty()) {
      if (auto database = engine::open_session_database(engine, handles.back())) {
        open.database = database->database;
        open.env = database->environment;
        open.read_only = database->read_only;
      }
      open.label_id = engine::current_database_label(engine, change.connection_id);
    }
  }
  return connection_state_dto(change.event, change.state, saved ? &*saved : nullptr, open);
}

// The history row's record, with the SQL rules of its connection's engine
// (PostgreSQL's when no saved connection has its id, or none can be read).
HistoryEntryDto history_record(const engine::EngineState& engine, const engine::HistoryEntry& entry) {
  core::EngineKind dialect = core::EngineKind::Postgres;
  if (auto connections = engine::load_saved_connections(engine)) {
    const auto found = std::ranges::find(*connections, entry.connection_id, &engine::SavedConnection::id);
    if (found != connections->end()) dialect = found->engine;
  }
  // A new row stands for one run.
  return history_item_from_entry(entry, dialect, 1);
}

// One search event as its push event.
struct SearchPayload {
  const engine::SearchEvent& event;

  PushEvent operator()(const engine::search_event::Started& started) const {
    return push::SearchStarted{event.search_id, event.conn, event.seq, started.text, started.include_views};
  }
  PushEvent operator()(const engine::search_event::Table& table) const {
    return push::SearchTable{event.search_id, event.conn, event.seq, table.table, table.index, table.total};
  }
  PushEvent operator()(const engine::search_event::Hit& hit) const {
    return push::SearchHit{event.search_id, event.conn, event.seq, search_hit_dto(hit)};
  }
  PushEvent operator()(const engine::search_event::Failed& failed) const {
    return push::SearchFailed{event.search_id, event.conn, event.seq, failed.table, failed.words,
                              ErrorDto::from_error(failed.error)};
  }
  PushEvent operator()(const engine::search_event::Ended& ended) const {
    return push::SearchEnded{event.search_id, event.conn, event.seq, search_end_dto(ended)};
  }
};

}  // namespace

UiEventSources subscribe_ui_events(const engine::EngineState& engine) {
  return UiEventSources{engine.shell->push.subscribe(), engine.sessions->subscribe_changes(),
                        engine.jobs->subscribe(), engine.store->subscribe_changes(), engine.agents->events.subscribe(),
                        engine.searches->events.subscribe(), engine.tables->subscribe()};
}

UiEventFanOut::UiEventFanOut(engine::EngineContext engine, UiEventSources sources, SessionBell bell)
    : engine_(engine), sources_(std::move(sources)), relay_(std::move(engine)) {
  ring_on_send(sources_.shell, bell);
  ring_on_send(sources_.sessions, bell);
  ring_on_send(sources_.jobs, bell);
  ring_on_send(sources_.store, bell);
  ring_on_send(sources_.agents, bell);
  ring_on_send(sources_.searches, bell);
  ring_on_send(sources_.tables, bell);
  relay_.seed_job_relay();
}

std::optional<UiSourceEvent> UiEventFanOut::try_source(std::size_t source) {
  auto wrap = [](auto received) -> std::optional<UiSourceEvent> {
    if (!received) return std::nullopt;
    return UiSourceEvent(std::move(*received));
  };
  switch (source) {
    case 0:
      return wrap(sources_.shell.try_recv());
    case 1:
      return wrap(sources_.sessions.try_recv());
    case 2:
      return wrap(sources_.jobs.try_recv());
    case 3:
      return wrap(sources_.store.try_recv());
    case 4:
      return wrap(sources_.agents.try_recv());
    case 5:
      return wrap(sources_.searches.try_recv());
    default:
      return wrap(sources_.tables.try_recv());
  }
}

base::Async<FanOutItems> UiEventFanOut::handle(UiSourceEvent event) {
  const std::size_t source = event.index();
  // Lag and close are alike for every source; job events also reset the
  // relay, since the events it missed may have started or ended jobs.
  const std::optional<base::BroadcastRecvError> failed = std::visit(
      [](const auto& received) -> std::optional<base::BroadcastRecvError> {
        if (received) return std::nullopt;
        return received.error();
      },
      event);
  if (failed) {
    FanOutItems out;
    if (failed->kind == base::BroadcastRecvError::Kind::Closed) {
      out.closed = true;
      co_return out;
    }
    if (source == 2) relay_.reset();
    out.items.push_back(resync_frame());
    co_return out;
  }
  switch (source) {
    case 0:
      co_return on_shell(*std::get<0>(event));
    case 1: {
      auto handling = on_session(std::move(*std::get<1>(event)));
      co_return co_await std::move(handling);
    }
    case 2: {
      JobEventItems job = relay_.on_event(*std::get<2>(event));
      co_return FanOutItems{false, std::move(job.items), std::move(job.task)};
    }
    case 3: {
      auto handling = on_store(std::move(*std::get<3>(event)));
      co_return co_await std::move(handling);
    }
    case 4: {
      auto handling = on_agent(std::move(*std::get<4>(event)));
      co_return co_await std::move(handling);
    }
    case 5:
      co_return on_search(*std::get<5>(event));
    default:
      co_return on_table(*std::get<6>(event));
  }
}

FanOutItems UiEventFanOut::on_shell(const engine::EnginePush& push) {
  return std::visit(
      [](const auto& body) -> FanOutItems {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, engine::PrefsPush>) {
          return one(PushFrame{"*", PushEvent(push::Prefs{PrefsResult{body.rev, body.prefs}})});
        } else if constexpr (std::is_same_v<Body, engine::SettingsPush>) {
          return one(PushFrame{"*", PushEvent(push::Settings{SettingsResult{body.rev, body.settings}})});
        } else if constexpr (std::is_same_v<Body, engine::ConnectionsPush>) {
          return one(PushFrame{"*", PushEvent(push::Connections{})});
        } else if constexpr (std::is_same_v<Body, engine::KeymapPush>) {
          return one(PushFrame{"*", PushEvent(push::Keymap{})});
        } else if constexpr (std::is_same_v<Body, engine::WorkspacePush>) {
          return one(PushFrame{"*", PushEvent(push::Workspace{workspace_of_engine(body.workspace)})});
        } else {
          return one(PushFrame{std::to_string(body.conn),
                               PushEvent(push::CatalogChanged{body.conn, body.version})});
        }
      },
      push);
}

// The saved connection and the open databases live in the store and the
// registry, so the state is built on the blocking pool; the session waits,
// so events of every source keep their order.
base::Async<FanOutItems> UiEventFanOut::on_session(engine::ConnectionStateChange change) {
  auto shared = std::make_shared<const engine::ConnectionStateChange>(std::move(change));
  auto build = [engine = engine_, shared] { return session_state(*engine, *shared); };
  std::optional<ConnectionStateDto> state;
  try {
    state = co_await base::run_blocking(std::move(build));
  } catch (const boost::system::system_error&) {
    throw;
  } catch (const std::exception&) {
  }
  // A step that broke: the state goes out without what it looks up, which
  // needs nothing blocking (no saved connection, so no AWS profile read).
  if (!state) state = connection_state_dto(shared->event, shared->state, nullptr, {});
  co_return one(PushFrame{shared->connection_id, PushEvent(push::Session{std::move(*state)})});
}

base::Async<FanOutItems> UiEventFanOut::on_store(engine::StoreChange change) {
  if (std::holds_alternative<engine::HistoryCleared>(change)) {
    co_return one(PushFrame{"history", PushEvent(push::HistoryCleared{})});
  }
  // The saved connections are read on the blocking pool; the session waits,
  // so events of every source keep their order.
  auto build = [engine = engine_, entry = std::move(std::get<engine::HistoryAdded>(change).entry)] {
    return history_record(*engine, entry);
  };
  std::optional<HistoryEntryDto> record;
  try {
    record = co_await base::run_blocking(std::move(build));
  } catch (const boost::system::system_error&) {
    throw;
  } catch (const std::exception&) {
    // A step that broke loses the row, and the front end is told so.
  }
  if (!record) co_return one(resync_frame());
  co_return one(PushFrame{"history", PushEvent(push::HistoryAdded{std::move(*record)})});
}

base::Async<FanOutItems> UiEventFanOut::on_agent(engine::AgentEvent event) {
  // An activity row names its statement's verb and target by the saved
  // connection's dialect, read from the state store: that read waits on the
  // blocking pool, and the session waits for it so events keep their order.
  const auto* added = std::get_if<engine::agent_event::ActivityAdded>(&event);
  const auto* updated = std::get_if<engine::agent_event::ActivityUpdated>(&event);
  if (added || updated) {
    auto build = [engine = engine_, row = added ? added->row : updated->row] { return agent_activity_dto(*engine, row); };
    AgentActivityDto dto = co_await base::run_blocking(std::move(build));
    PushEvent pushed = added ? PushEvent(push::AgentActivityAdded{std::move(dto)})
                             : PushEvent(push::AgentActivityUpdated{std::move(dto)});
    co_return one(PushFrame{"agent", std::move(pushed)});
  }
  co_return std::visit(
      [](const auto& body) -> FanOutItems {
        using Body = std::decay_t<decltype(body)>;
        PushEvent pushed;
        if constexpr (std::is_same_v<Body, engine::agent_event::AccessChanged>) {
          pushed = push::AgentAccessChanged{};
        } else if constexpr (std::is_same_v<Body, engine::agent_event::ApprovalRequested>) {
          pushed = push::AgentApprovalRequested{approval_dto(body.request)};
        } else if constexpr (std::is_same_v<Body, engine::agent_event::ApprovalResolved>) {
          pushed = push::AgentApprovalResolved{body.id, approval_outcome_dto(body.outcome)};
        } else if constexpr (std::is_same_v<Body, engine::agent_event::ActivityCleared>) {
          pushed = push::AgentActivityCleared{};
        } else if constexpr (std::is_same_v<Body, engine::agent_event::ActivityAdded> ||
                             std::is_same_v<Body, engine::agent_event::ActivityUpdated>) {
          // Built above, off the runtime's threads.
        } else {
          pushed = push::AgentSessions{agent_sessions_result(body.connected).connected};
        }
        return one(PushFrame{"agent", std::move(pushed)});
      },
      event);
}

}  // namespace vesk::server

namespace vesk::server {

// Table events go to the views of that one table; access changes to every
// view of the connection.
FanOutItems UiEventFanOut::on_table(const engine::TableStateChange& change) {
  const auto table_scope = [](std::uint64_t handle, const engine::TableKey& table) {
    return std::to_string(handle) + "/" + table.schema + "/" + table.name;
  };
  return std::visit(
      [&](const auto& body) -> FanOutItems {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, engine::TableViewChange>) {
          if (!body.view) return {};
          return one(PushFrame{table_scope(body.handle, body.table), PushEvent(push::Changes{changes_of_view(*body.view)})});
        } else if constexpr (std::is_same_v<Body, engine::TableChange>) {
          const auto reason = body.refreshed ? push::Rows::Reason::Refreshed : push::Rows::Reason::Saved;
          return one(PushFrame{table_scope(body.handle, body.table), PushEvent(push::Rows{reason})});
        } else if constexpr (std::is_same_v<Body, engine::HandleAccessChange>) {
          return one(PushFrame{std::to_string(body.handle), PushEvent(push::Connection{session_state_dto(body.access)})});
        } else {
          return one(PushFrame{table_scope(body.handle, body.table), PushEvent(push::View{body.layout})});
        }
      },
      change);
}

// Twice: for the connection's views, then for the search's own panel.
FanOutItems UiEventFanOut::on_search(const engine::SearchEvent& event) {
  PushEvent pushed = std::visit(SearchPayload{event}, event.body);
  FanOutItems out;
  out.items.push_back(PushFrame{std::to_string(event.conn), pushed});
  out.items.push_back(PushFrame{"search/" + std::to_string(event.search_id), std::move(pushed)});
  return out;
}

}  // namespace vesk::server
