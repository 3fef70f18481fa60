/*
 * Turns a push event into the two members of an open frame object. The payload's type decides
 * everything: its static tag picks the name from a table, and overload resolution on write_data
 * picks how its data is written. Payloads with no overload of their own fall back to an object
 * whose members may be none.
 */
#include "server/wire/push_event.h"

#include "base/json/writer.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/encode/reply_sink.h"

namespace vesk::server {

namespace {

namespace json = base::json;

// Indexed by PushEventTag, so the order must match the enum: JobStarted is 11 and gives
// "job.started". One name too many fails to compile, but one too few leaves an empty name at the
// end.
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

// Member overloads must stand above the write_data template, whose ordinary lookup sees only what
// is declared before it. One placed lower would be passed over for the empty fallback, and the
// event would go out with data {}.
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

// "data": an object of the members above, or a declared record written whole.
template <class P>
void write_data(json::Writer& out, const P& payload) {
  out.begin_object();
  write_data_members(out, payload);
  out.end_object();
}

// Being more constrained, this template wins over the general one for payloads with a job_id or
// search_id, which are records themselves.
template <class P>
  requires requires(const P& p) { p.job_id; } || requires(const P& p) { p.search_id; }
void write_data(json::Writer& out, const P& payload) {
  write_reply_record(out, payload);
}

// These overloads write the inner record as the whole of data, without a key for the wrapper's
// member.
void write_data(json::Writer& out, const push::Changes& changes) { write_reply_record(out, changes.changes); }
void write_data(json::Writer& out, const push::View& view) { write_reply_record(out, view.view); }
void write_data(json::Writer& out, const push::Workspace& workspace) {
  write_reply_record(out, workspace.workspace);
}
void write_data(json::Writer& out, const push::Settings& settings) { write_reply_record(out, settings.result); }
void write_data(json::Writer& out, const push::Prefs& prefs) { write_reply_record(out, prefs.result); }
void write_data(json::Writer& out, const push::Tunnels& tunnels) { write_reply_record(out, tunnels.snapshot); }
void write_data(json::Writer& out, const push::Session& session) { write_reply_record(out, session.state); }
void write_data(json::Writer& out, const push::HistoryAdded& added) { write_reply_record(out, added.entry); }
void write_data(json::Writer& out, const push::AgentApprovalRequested& requested) {
  write_reply_record(out, requested.request);
}
// Here the payload is itself the record, so nothing is unwrapped.
void write_data(json::Writer& out, const push::AgentApprovalResolved& resolved) {
  write_reply_record(out, resolved);
}
void write_data(json::Writer& out, const push::AgentActivityAdded& added) { write_reply_record(out, added.activity); }
void write_data(json::Writer& out, const push::AgentActivityUpdated& updated) {
  write_reply_record(out, updated.activity);
}

}  // namespace

std::string_view push_event_name(PushEventTag tag) { return event_names[static_cast<std::size_t>(tag)]; }

PushEventTag PushEvent::tag() const {
  // Every alternative of Payload needs a static tag, or this does not compile.
  return std::visit([](const auto& payload) { return std::decay_t<decltype(payload)>::tag; }, payload_);
}

void PushEvent::serialize(json::Writer& out) const {
  out.key("event").string(push_event_name(tag()));
  // The key is left waiting for a value, so write_data has to write exactly one.
  out.key("data");
  std::visit([&out](const auto& payload) { write_data(out, payload); }, payload_);
}

}  // namespace vesk::server
