/*
 * Turns each engine job event into the frames one UI session gets. A start stores the job's entry,
 * progress looks it up and an end removes it; the entry decides whether frames go to "jobs" alone
 * or to a tab's scope too. For a run in a tab, progress payloads become run events, and the
 * indexes of pushed statements are gathered until the job ends. An end whose summary is not
 * settled yields a task to start in place of the final run frame.
 */
#include "server/session/job_relay.h"

#include <string>
#include <utility>
#include <variant>

#include "server/session/run_push.h"
#include "server/wire/job_events.h"
#include "server/wire/job_list.h"
#include "server/wire/job_payload.h"

namespace vesk::server {

namespace {

JobEntry entry_of(const engine::JobScope& scope, const engine::JobKind& kind) {
  return JobEntry{scope.conn, scope.tab, scope.saved, kind};
}

// Connection 3 and tab 12 give "3/12". The text must match scope_text in run_push.cpp, or a run's
// closing frames would go out under another scope than its progress.
std::string tab_scope(std::uint64_t conn, std::uint64_t tab) { return std::to_string(conn) + "/" + std::to_string(tab); }

// Requires both ids, which is what lets the callers dereference conn and tab without a check of
// their own.
bool is_tab_run(const JobEntry& entry) {
  return entry.kind.tag == engine::JobKind::Tag::Run && entry.conn && entry.tab;
}

// The run event a progress payload stands for, if any.
struct RunEventOf {
  std::uint64_t job_id;
  std::uint64_t seq;
  // Refers to the relay's own map, so the const call operators can still add to it; the visitor
  // must not outlive the relay.
  std::unordered_map<std::uint64_t, std::set<std::uint32_t>>& pushed;

  std::optional<PushEvent> operator()(const payload::Session& p) const {
    return PushEvent(push::RunSession{job_id, seq, p.phase});
  }
  std::optional<PushEvent> operator()(const payload::Started& p) const {
    return PushEvent(push::RunStarted{job_id, seq, p.statement, p.ran_at});
  }
  std::optional<PushEvent> operator()(const payload::Statement& p) const {
    // Remembered so that the closing task skips this statement; the set keeps a repeated index
    // once.
    pushed[job_id].insert(p.index);
    return PushEvent(push::RunStatement{job_id, seq, p.index, p.result});
  }
  std::optional<PushEvent> operator()(const payload::Extra& p) const {
    return PushEvent(push::RunExtra{job_id, seq, p.statement, p.count});
  }
  std::optional<PushEvent> operator()(const payload::Warning& p) const {
    return PushEvent(push::RunWarning{job_id, seq, p.message});
  }
  std::optional<PushEvent> operator()(const payload::Wrapper& p) const {
    return PushEvent(push::RunWrapper{job_id, seq, p.command, p.ok, p.outcome_unknown, p.message, p.warning});
  }
  // Payloads without a run event end up here; only their "jobs" progress frame goes out.
  template <class Other>
  std::optional<PushEvent> operator()(const Other&) const {
    return std::nullopt;
  }
};

}  // namespace

std::vector<PushFrame> job_event_items(const JobEntry& entry, const PushEvent& event) {
  std::vector<PushFrame> items;
  items.push_back(PushFrame{"jobs", event});
  if (entry.conn && entry.tab) items.push_back(PushFrame{tab_scope(*entry.conn, *entry.tab), event});
  return items;
}

void JobRelay::seed_job_relay() {
  for (const engine::JobListing& listing : engine::jobs_snapshot(*engine_->jobs)) {
    // Entries of jobs the engine no longer lists stay in place; only reset drops them.
    jobs_.insert_or_assign(listing.job_id, entry_of(listing.scope, listing.kind));
  }
}

std::optional<JobEntry> JobRelay::job_entry_for(std::uint64_t job_id) {
  // The engine's listing is walked only on a miss, for instance when the job's start never reached
  // this relay. The result is a copy, so on_ended can erase the kept entry and go on using it.
  if (auto found = jobs_.find(job_id); found != jobs_.end()) return found->second;
  for (const engine::JobListing& listing : engine::jobs_snapshot(*engine_->jobs)) {
    if (listing.job_id != job_id) continue;
    JobEntry entry = entry_of(listing.scope, listing.kind);
    jobs_.insert_or_assign(job_id, entry);
    return entry;
  }
  return std::nullopt;
}

void JobRelay::reset() {
  jobs_.clear();
  // Statements pushed before the reset now count as not pushed, so a closing task may send them
  // again.
  pushed_statements_.clear();
  seed_job_relay();
}

JobEventItems JobRelay::on_event(const engine::JobEvent& event) {
  return std::visit(
      [&](const auto& body) -> JobEventItems {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, engine::JobStarted>) {
          return on_started(event, body);
        } else if constexpr (std::is_same_v<Body, engine::JobPayload>) {
          return on_progress(event, body);
        } else {
          // Takes every body that is neither a start nor a payload, and so relies on the variant
          // holding just one further type.
          return on_ended(event, body);
        }
      },
      event.body);
}

JobEventItems JobRelay::on_started(const engine::JobEvent& event, const engine::JobStarted& started) {
  JobEntry entry = entry_of(started.scope, started.kind);
  const PushEvent pushed(push::JobStarted{event.job_id, event.seq, std::string(started.kind.text()),
                                          JobScopeDto{started.scope.conn, started.scope.saved, started.scope.tab}});
  // The frames are built before the entry is moved into the map, since they read its ids.
  JobEventItems out{job_event_items(entry, pushed), std::nullopt};
  jobs_.insert_or_assign(event.job_id, std::move(entry));
  return out;
}

JobEventItems JobRelay::on_progress(const engine::JobEvent& event, const engine::JobPayload& progress) {
  const std::optional<JobEntry> entry = job_entry_for(event.job_id);
  // Without an entry the payload is read without renaming; a tool kind
  // renames nothing either.
  JobPayloadDto data = job_payload_type(entry ? entry->kind : engine::JobKind::tool(""), progress.payload);
  // Made before the payload is moved into the job event below. The visit also records a pushed
  // statement.
  std::optional<PushEvent> run_event;
  if (entry && is_tab_run(*entry)) {
    run_event = std::visit(RunEventOf{event.job_id, event.seq, pushed_statements_}, data);
  }
  const PushEvent job_progress(push::JobProgress{event.job_id, event.seq, std::move(data)});
  JobEventItems out;
  if (!entry) {
    out.items.push_back(PushFrame{"jobs", job_progress});
  } else if (is_tab_run(*entry)) {
    // The tab of a run gets the run event in place of the job progress, or nothing if there is
    // none; other jobs send the same progress event to both scopes.
    out.items.push_back(PushFrame{"jobs", job_progress});
    if (run_event) out.items.push_back(PushFrame{tab_scope(*entry->conn, *entry->tab), std::move(*run_event)});
  } else {
    out.items = job_event_items(*entry, job_progress);
  }
  return out;
}

JobEventItems JobRelay::on_ended(const engine::JobEvent& event, const engine::JobEnded& ended) {
  // Looked up before the erase, because the tab's scope comes from the entry, and the look-up
  // itself may store one that has to go again.
  const std::optional<JobEntry> entry = job_entry_for(event.job_id);
  jobs_.erase(event.job_id);
  std::set<std::uint32_t> pushed;
  if (auto found = pushed_statements_.find(event.job_id); found != pushed_statements_.end()) {
    pushed = std::move(found->second);
    pushed_statements_.erase(found);
  }
  const PushEvent job_ended(push::JobEnded{event.job_id, event.seq, job_outcome_dto(ended.outcome)});
  JobEventItems out;
  if (!entry) {
    out.items.push_back(PushFrame{"jobs", job_ended});
    return out;
  }
  out.items = job_event_items(*entry, job_ended);
  if (!is_tab_run(*entry)) return out;
  const std::uint64_t conn = *entry->conn;
  const std::uint64_t tab = *entry->tab;
  std::optional<RunPushSnapshot> snapshot = push_run_snapshot(*engine_, event.job_id);
  // A held run without a summary is left to the task, which gets the pushed indexes. With a
  // summary, or with no held run at all, the final frame follows the job's end directly.
  if (snapshot && !snapshot->summary) {
    out.task = RunPushStart{event.job_id, event.seq, ended.outcome, conn, tab, std::move(pushed)};
  } else {
    out.items.push_back(run_ended_item(event.job_id, event.seq, ended.outcome, snapshot, conn, tab));
  }
  return out;
}

}  // namespace vesk::server
