/*
 * Holds an agent's call until the owner answers, the time runs out or the request is closed. The
 * waiting side stores the request with the sending end of a one-shot channel in the pending map,
 * announces it and races the answer against a timer. Answering, closing and timing out each begin
 * by removing the entry under the approval lock, and whoever removes it decides the outcome.
 * Answers are sent after the lock is released, and the waiting side then drops the estimate slot
 * and announces the result.
 */
#include "engine/agents/approvals.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/async/race.h"
#include "base/json/writer.h"
#include "engine/agents/agent_activity.h"
#include "engine/agents/agent_hub.h"
#include "engine/settings/settings_cache.h"
#include "engine/store/clock.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

constexpr ApprovalAnswerCode approved_code = 0;
constexpr ApprovalAnswerCode denied_code = 1;
constexpr ApprovalAnswerCode closed_code = 3;
// Sent only by refuse_requests_not_asked_at, so the waiting call can tell a changed level from a
// closed session.
constexpr ApprovalAnswerCode level_changed_code = 4;

ApprovalOutcome outcome_of(std::optional<ApprovalAnswerCode> code) {
  // No code means the channel gave no answer. That and any unknown number count as closed, so only
  // the approved code lets a call run.
  if (!code) return ApprovalOutcome::Closed;
  switch (*code) {
    case approved_code:
      return ApprovalOutcome::Allowed;
    case denied_code:
      return ApprovalOutcome::Denied;
    case level_changed_code:
      return ApprovalOutcome::LevelChanged;
    default:
      return ApprovalOutcome::Closed;
  }
}

std::int64_t expiry_after(std::int64_t asked_at, std::uint32_t seconds) {
  const std::int64_t span = std::int64_t{seconds} * 1000;
  // Compared before adding, because signed overflow is undefined; a sum that would not fit stays
  // at the maximum. Asked at 1000 ms with 120 s, the expiry is 121000.
  if (asked_at > std::numeric_limits<std::int64_t>::max() - span) return std::numeric_limits<std::int64_t>::max();
  return asked_at + span;
}

std::string_view decision_word(ApprovalAnswer answer) {
  switch (answer) {
    case ApprovalAnswer::Allow:
      return "approved";
    case ApprovalAnswer::AllowSession:
      return "approved_session";
    // In practice this is Deny, since answer_agent_request handles Dismiss and returns before it
    // asks for a word.
    default:
      return "denied";
  }
}

// Approval lock held; the store's lock is taken inside it.
void record_dismissal(Store& store, AgentHub& hub, std::int64_t row) {
  // The store lock lives only inside this lambda, so it is released before the row is read again
  // below.
  StoreResult<void> written = [&]() -> StoreResult<void> {
    StoreLock held = store.lock();
    auto statement = SqliteStatement::prepare(held.db(), "UPDATE agent_activity SET dismissed_at=?2 WHERE id=?1");
    if (!statement) return store_fail(std::move(statement.error()));
    StoreResult<void> bound = statement->bind_int(1, row);
    if (bound) bound = statement->bind_int(2, now_unix_ms());
    if (!bound) return bound;
    return statement->run();
  }();
  // A failed write is only printed: the caller still succeeds, and no update event is sent for a
  // row that did not change.
  if (!written) {
    fmt::print(stderr, "vesk: could not record activity dismissal: {}\n", written.error().what());
    return;
  }
  if (auto found = find_agent_activity(store, row)) hub.events.send(agent_event::ActivityUpdated{std::move(*found)});
}

// Takes the requests out of pending and answers each as closed, in id
// order, once the lock is released.
template <class Pick>
void close_pending(AgentHub& hub, Pick pick, ApprovalAnswerCode code = closed_code) {
  std::vector<base::OneshotSender<ApprovalAnswerCode>> slots;
  {
    std::lock_guard guard(hub.approval_mutex);
    // `pick` is used twice under one lock: called here it changes the shared state, and its
    // closes() then chooses the requests. No new request can slip in between the two steps.
    pick(hub.approvals);
    for (auto it = hub.approvals.pending.begin(); it != hub.approvals.pending.end();) {
      if (pick.closes(it->second.request)) {
        // The sender is moved out before the erase, which would otherwise destroy it unsent.
        slots.push_back(std::move(it->second.answer));
        it = hub.approvals.pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Sending happens without the lock, so a woken waiter can take it at once. The result is ignored
  // because the waiter may already be gone.
  for (auto& slot : slots) (void)slot.send(code);
}

}  // namespace

// Measures how large the request is when listed, for the byte limits in approval_wait. The text ab
// adds 5 bytes: two letters, two quotes and a comma. A request whose six fixed texts are empty and
// which has nothing else measures 1024 + 6 * 3 = 1042.
std::size_t pending_request_bytes(const ApprovalRequest& request) {
  // Every text as the listing writes it (quotes, escapes, mended UTF-8),
  // a comma after each, and a generous allowance for keys and numbers.
  constexpr std::size_t record_allowance = 1024;
  constexpr std::size_t danger_allowance = 64;
  std::string written;
  std::size_t bytes = record_allowance;
  auto add = [&](std::string_view text) {
    // One buffer is reused for all texts, so it has to be emptied first or each text would be
    // counted again with the next.
    written.clear();
    base::json::write_string(written, text);
    bytes += written.size() + 1;
  };
  for (std::string_view text : {std::string_view(request.session_id), std::string_view(request.client),
                                std::string_view(request.connection_id), std::string_view(request.connection_name),
                                std::string_view(request.tool), std::string_view(request.reason)}) {
    add(text);
  }
  if (request.database) add(*request.database);
  if (request.query_summary) add(*request.query_summary);
  if (request.confirm_word) add(*request.confirm_word);
  if (request.query_concerns) {
    for (const std::string& concern : *request.query_concerns) add(concern);
  }
  for (const std::string& statement : request.statements) add(statement);
  for (const AgentDanger& danger : request.dangers) {
    add(danger.command);
    add(danger.subject);
    bytes += danger_allowance;
  }
  return bytes;
}

// The match is exact, so "Allow" or an empty word gives none and the caller has to refuse it.
std::optional<ApprovalAnswer> parse_approval_answer(std::string_view word) {
  if (word == "allow") return ApprovalAnswer::Allow;
  if (word == "allowSession") return ApprovalAnswer::AllowSession;
  if (word == "deny") return ApprovalAnswer::Deny;
  if (word == "dismiss") return ApprovalAnswer::Dismiss;
  return std::nullopt;
}

std::uint32_t approval_timeout_secs(const EngineState& engine) {
  // Used when the engine has no settings loaded.
  std::uint32_t seconds = 120;
  if (engine.settings) {
    std::lock_guard guard(engine.settings->mutex);
    seconds = engine.settings->value.safety.agent_approval_timeout_secs;
  }
  // Applies to a stored value as well: 0 or 5 becomes 30, and 9999 becomes 3600.
  return std::clamp<std::uint32_t>(seconds, 30, 3600);
}

base::Async<ApprovalOutcome> approval_wait(EngineContext engine, ApprovalRequest request) {
  const std::uint32_t seconds = approval_timeout_secs(*engine);
  // The expiry counts from the moment of asking, while the timer below starts only once the
  // request is registered.
  request.expires_at = expiry_after(request.asked_at, seconds);
  auto [sender, receiver] = base::oneshot_channel<ApprovalAnswerCode>();
  AgentHub& hub = *engine->agents;
  std::uint64_t id = 0;
  // Measured before the lock: it reads every byte of the request's SQL.
  const std::size_t listed_bytes = pending_request_bytes(request);
  {
    std::lock_guard guard(hub.approval_mutex);
    // Checked under the lock that also covers the insert. A session closed at the same moment is
    // either seen here or finds the request already pending and closes it.
    if (hub.approvals.closed_sessions.contains(request.session_id)) co_return ApprovalOutcome::Closed;
    std::size_t count = 0;
    // Both byte totals start with the new request, so they are compared as they would be after the
    // insert, while `count` holds only those already waiting.
    std::size_t session_bytes = listed_bytes;
    std::size_t all_bytes = listed_bytes;
    for (const auto& [pending_id, pending] : hub.approvals.pending) {
      // Added before the session check, since this total covers the requests of every session.
      all_bytes += pending.listed_bytes;
      if (pending.request.session_id != request.session_id) continue;
      ++count;
      session_bytes += pending.listed_bytes;
    }
    // A session that already has the full number is refused, whereas a byte total exactly at its
    // limit still passes. Nothing has been stored or announced yet, so there is nothing to undo.
    if (count >= max_pending_requests_per_session || session_bytes > max_pending_bytes_per_session ||
        all_bytes > max_pending_bytes) {
      co_return ApprovalOutcome::Overloaded;
    }
    id = ++hub.approvals.request_counter;
    request.id = id;
    // The entry gets a copy of the request, because the original is moved into the event below.
    hub.approvals.pending.emplace(id, PendingApproval{request, std::move(sender), listed_bytes});
  }
  // From here on an exception or a dropped coroutine still takes the request out of pending and
  // announces it as closed. The guard is created outside the locked block because its destructor
  // takes the same lock.
  ApprovalGuard guard(engine, id);
  // Announced after the insert, so an answer that comes straight back finds the id.
  hub.events.send(agent_event::ApprovalRequested{std::move(request)});

  ApprovalOutcome outcome = ApprovalOutcome::Closed;
  auto answering = receiver.recv();
  auto sleeping = engine->clock->sleep(std::chrono::seconds(seconds));
  auto first = co_await base::race(std::move(answering), std::move(sleeping));
  // Index 0 means the answer won the race; otherwise the timer did.
  if (first.index() == 0) {
    outcome = outcome_of(std::get<0>(first));
  } else {
    bool timed_out = false;
    {
      std::lock_guard lock(hub.approval_mutex);
      // The erase settles a tie between timer and answer: 1 means the request was still waiting
      // and has timed out, 0 means someone else took it.
      timed_out = hub.approvals.pending.erase(id) > 0;
    }
    if (timed_out) {
      outcome = ApprovalOutcome::TimedOut;
    } else {
      // An answer took the request out first and is on its way.
      outcome = outcome_of(co_await receiver.recv());
    }
  }
  publish_approval_resolved(*engine, id, outcome);
  // Settled only after the result was published, so the destructor does not announce it a second
  // time, but would if publishing threw.
  guard.settle();
  co_return outcome;
}

ApprovalGuard::~ApprovalGuard() {
  AgentHub& hub = *engine_->agents;
  // Declared outside the locked block, so that the request and its sender are destroyed after the
  // lock is released.
  std::optional<PendingApproval> removed;
  {
    std::lock_guard guard(hub.approval_mutex);
    if (auto it = hub.approvals.pending.find(id_); it != hub.approvals.pending.end()) {
      removed.emplace(std::move(it->second));
      hub.approvals.pending.erase(it);
    }
  }
  removed.reset();
  if (!settled_) publish_approval_resolved(*engine_, id_, ApprovalOutcome::Closed);
}

// Runs after the request has left pending, so no new slot can be created for this id once the old
// one is removed.
void publish_approval_resolved(const EngineState& engine, std::uint64_t id, ApprovalOutcome outcome) {
  AgentHub& hub = *engine.agents;
  std::shared_ptr<ApprovalEstimateSlot> slot;
  {
    std::lock_guard guard(hub.approval_mutex);
    if (auto it = hub.approvals.estimate_slots.find(id); it != hub.approvals.estimate_slots.end()) {
      // Moved out so that the slot is released outside the lock. A count still running has its own
      // pointer and can finish.
      slot = std::move(it->second);
      hub.approvals.estimate_slots.erase(it);
    }
  }
  // Sent whether or not an estimate was ever asked for.
  hub.events.send(agent_event::ApprovalResolved{id, outcome});
}

core::Result<void> answer_agent_request(const EngineContext& engine, std::uint64_t id, ApprovalAnswer answer,
                                        const std::optional<std::string>& confirm) {
  AgentHub& hub = *engine->agents;
  // Dismissing only stamps the activity row; the request stays pending and can still be answered
  // or time out. An id that is no longer pending is not an error here, unlike for the other
  // answers.
  if (answer == ApprovalAnswer::Dismiss) {
    std::lock_guard guard(hub.approval_mutex);
    auto it = hub.approvals.pending.find(id);
    if (it == hub.approvals.pending.end()) return {};
    record_dismissal(*engine->store, hub, it->second.request.activity_row);
    return {};
  }

  base::OneshotSender<ApprovalAnswerCode> slot;
  {
    std::lock_guard guard(hub.approval_mutex);
    auto it = hub.approvals.pending.find(id);
    // The first answer removes the entry, so a second one for the same id ends here.
    if (it == hub.approvals.pending.end()) {
      return core::fail(core::VeskError::other("That request was already decided."));
    }
    const ApprovalRequest& request = it->second.request;
    // Byte for byte: a name typed in another case is another table.
    if (request.confirm_word && answer != ApprovalAnswer::Deny && (!confirm || *confirm != *request.confirm_word)) {
      return core::fail(core::VeskError::other("Type the table name to allow this."));
    }
    // Taken out whole before the erase, after which `request` refers to a destroyed entry; the
    // lines below therefore use `taken`.
    PendingApproval taken = std::move(it->second);
    hub.approvals.pending.erase(it);
    // The decision is recorded before the answer is sent, so this step comes before the waiting
    // call goes on.
    record_activity_decision(*engine->store, hub, taken.request.activity_row, decision_word(answer));
    if (answer == ApprovalAnswer::AllowSession) {
      // Also stored before the answer goes out, so the session's next call already finds the
      // grant. Granting the same thing twice leaves one entry. The waiting call itself gets the
      // same code as for a plain allow.
      hub.approvals.session_approvals.insert(
          SessionApproval{taken.request.session_id, taken.request.connection_id,
                          taken.request.writes ? ApprovalKind::Write : ApprovalKind::Read,
                          taken.request.grant_scope});
    }
    slot = std::move(taken.answer);
  }
  (void)slot.send(answer == ApprovalAnswer::Deny ? denied_code : approved_code);
  return {};
}

std::vector<ApprovalRequest> pending_approval_requests(const EngineState& engine) {
  AgentHub& hub = *engine.agents;
  std::vector<ApprovalRequest> requests;
  // The requests are copied under the lock, so the list is a snapshot in ascending id order and an
  // entry may be decided before the caller reads it.
  std::lock_guard guard(hub.approval_mutex);
  requests.reserve(hub.approvals.pending.size());
  for (const auto& [id, pending] : hub.approvals.pending) requests.push_back(pending.request);
  return requests;
}

void close_session_requests(const EngineContext& engine, std::string_view session_id) {
  struct SessionPick {
    std::string_view session;
    void operator()(ApprovalState& state) const {
      // The mark outlasts this call: a later approval_wait for the session returns Closed at once.
      // It is set even when the session has nothing pending.
      state.closed_sessions.emplace(session);
      std::erase_if(state.session_approvals,
                    [this](const SessionApproval& approval) { return approval.session_id == session; });
    }
    bool closes(const ApprovalRequest& request) const { return request.session_id == session; }
  };
  close_pending(*engine->agents, SessionPick{session_id});
}

// Requests that the new level would still ask about stay pending; the others on this connection
// end as LevelChanged.
void refuse_requests_not_asked_at(const EngineContext& engine, std::string_view connection_id, AgentAccess access) {
  struct LevelPick {
    std::string_view connection;
    std::size_t access;
    // Changes no grants; those of a connection are ended by end_connection_grants.
    void operator()(ApprovalState&) const {}
    bool closes(const ApprovalRequest& request) const {
      // `access` is the number of the level and indexes the request's own table of levels at which
      // it asks.
      return request.connection_id == connection && !request.asks_at[access];
    }
  };
  close_pending(*engine->agents, LevelPick{connection_id, static_cast<std::size_t>(access)}, level_changed_code);
}

// Ends what is waiting now and nothing more: no session is marked as closed and no grant is
// removed, so new requests can still come in.
void close_all_approvals(const EngineContext& engine) {
  struct AllPick {
    void operator()(ApprovalState&) const {}
    bool closes(const ApprovalRequest&) const { return true; }
  };
  close_pending(*engine->agents, AllPick{});
}

std::vector<ApprovalKind> session_approval_kinds(const EngineState& engine, std::string_view session_id,
                                                 std::string_view connection_id, std::string_view scope) {
  AgentHub& hub = *engine.agents;
  std::vector<ApprovalKind> kinds;
  {
    std::lock_guard guard(hub.approval_mutex);
    for (const SessionApproval& approval : hub.approvals.session_approvals) {
      // A grant made under another scope is skipped but not deleted, so it counts again if the
      // scope returns to what it was.
      if (approval.session_id == session_id && approval.connection_id == connection_id && approval.scope == scope) {
        kinds.push_back(approval.kind);
      }
    }
  }
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

std::shared_ptr<ApprovalEstimateSlot> approval_estimate_slot(const EngineState& engine, std::uint64_t id) {
  AgentHub& hub = *engine.agents;
  std::lock_guard guard(hub.approval_mutex);
  // Null once the request is decided, which also keeps a late caller from creating a slot that
  // nothing would remove.
  if (!hub.approvals.pending.contains(id)) return nullptr;
  auto& slot = hub.approvals.estimate_slots[id];
  if (!slot) slot = std::make_shared<ApprovalEstimateSlot>();
  return slot;
}

void end_connection_grants(const EngineState& engine, std::string_view connection_id) {
  AgentHub& hub = *engine.agents;
  std::lock_guard guard(hub.approval_mutex);
  // Ends the grants of every session on this connection; requests already waiting are left alone.
  std::erase_if(hub.approvals.session_approvals,
                [&](const SessionApproval& approval) { return approval.connection_id == connection_id; });
}

}  // namespace vesk::engine
