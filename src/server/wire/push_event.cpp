#include "server/wire/push_event.h"

#include "base/json/writer.h"
#include "server/wire/encode/reply_sink.h"

namespace vesk::server {

namespace {

namespace json = base::json;

constexpr std::array<std::string_view, push_event_count> event_names{
    "changes",
    "rows",
    "connection",
    "view",
    "workspace",
    "settings",
    "prefs",
    "connections",
    "tunnels",
    "keymap",
    "session",
    "job.started",
    "job.progress",
    "job.ended",
    "run.session",
    "run.started",
    "run.statement",
    "run.warning",
    "run.extra",
    "run.wrapper",
    "run.ended",
    "history.added",
    "history.cleared",
    "catalog.changed",
    "search.started",
    "search.table",
    "search.hit",
    "search.failed",
    "search.ended",
    "agent.accessChanged",
    "agent.approvalRequested",
    "agent.approvalResolved",
    "agent.activityAdded",
    "agent.activityUpdated",
    "agent.activityCleared",
    "agent.sessions",
    "resync",
};

// The members of "data"; an event without payload writes none.
template <class P>
void write_data_members(json::Writer&, const P&) {}

void write_data_members(json::Writer& out, const push::Rows& rows) {
  out.key("reason").string(rows.reason == push::Rows::Reason::Saved ? "saved" : "refreshed");
}

void write_data_members(json::Writer& out, const push::Connection& connection) {
  TextSink sink(out);
  write_session_state_members(sink, connection);
}

void write_data_members(json::Writer& out, const push::CatalogChanged& changed) {
  out.key("conn").integer(changed.conn);
  out.key("version").integer(changed.version);
}

void write_data_members(json::Writer& out, const push::AgentSessions& sessions) {
  out.key("connected").integer(sessions.connected);
}

}  // namespace

std::string_view push_event_name(PushEventTag tag) { return event_names[static_cast<std::size_t>(tag)]; }

PushEventTag PushEvent::tag() const {
  return std::visit([](const auto& payload) { return std::decay_t<decltype(payload)>::tag; }, payload_);
}

void PushEvent::serialize(json::Writer& out) const {
  out.key("event").string(push_event_name(tag()));
  out.key("data").begin_object();
  std::visit([&out](const auto& payload) { write_data_members(out, payload); }, payload_);
  out.end_object();
}

}  // namespace vesk::server
