/*
 * Runs a statement again for a tab and keeps the tab's record in step with what the core answers.
 * The work starts with mark_tab_busy_for_result, whose token the source must carry afterwards;
 * then either run_on_tab_session does it in one go, or start_tab_row_stream and end_tab_row_stream
 * enclose the caller's reading of pieces. Updates to the record compare session and token under
 * the table's mutex, so a late answer leaves a tab that has moved on unchanged. The mutex is
 * released before a state is published or a request goes to the core.
 */
#include "engine/results/tab_reread.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/async/mpsc_channel.h"
#include "core/bridge/core_client.h"
#include "core/bridge/core_request.h"
#include "engine/runs/end_run.h"
#include "engine/runs/run_task.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/job_requests.h"

namespace vesk::engine {

namespace {

core::VeskError other(std::string_view message) { return core::VeskError::other(std::string(message)); }

core::VeskError stopped() { return core::VeskError(core::ErrorKind::Cancelled, std::string(stopped_message)); }

// Whether the record still belongs to this piece of work; call it with the table's mutex held. A
// source without a token never matches, so its session updates would change nothing.
bool holds(const TabSession& record, std::uint64_t session, const HeldResultSource& source) {
  return record.session == session && record.busy && source.token && record.busy->token == *source.token;
}

}  // namespace

core::Result<TabBusyGuard> mark_tab_busy_for_result(const EngineContext& engine, std::uint64_t run_id,
                                                    const HeldResultSource& source) {
  TabSessionTable& table = *engine->tab_sessions;
  std::uint64_t token = 0;
  {
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find({source.conn, source.tab});
    // The tab may have run something else since the result was held, and its session would then no
    // longer be the one that gave the result.
    if (it == table.sessions.end() || it->second.last_run != run_id) {
      return core::fail(other(results_not_held_message));
    }
    TabSession& record = it->second;
    if (record.orphaned) return core::fail(other(reconnect_to_load_message));
    // A mark whose job is no longer live does not block; it is overwritten below, and its old
    // token stops matching.
    if (tab_busy_job_live(*engine, record)) return core::fail(other(tab_busy_message));
    token = table.next_stamp();
    // The job is not known yet; set_busy_job fills it in, finding the mark by this token.
    record.busy = BusyMark{token, std::nullopt};
  }
  return TabBusyGuard(engine->tab_sessions, TabKey{source.conn, source.tab}, token);
}

void set_busy_job(const EngineContext& engine, std::uint64_t conn, std::uint64_t tab, std::uint64_t token,
                  std::uint64_t job_id) {
  TabSessionTable& table = *engine->tab_sessions;
  {
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find({conn, tab});
    // If another piece of work has taken the mark, its job is left alone.
    if (it != table.sessions.end() && it->second.busy && it->second.busy->token == token) {
      it->second.busy->job = job_id;
    }
  }
  publish_tab_state(engine, conn, tab);
}

void record_session_state(const EngineContext& engine, const HeldResultSource& source, std::uint64_t session,
                          TransactionState state, std::uint64_t pending_statements) {
  TabSessionTable& table = *engine->tab_sessions;
  // Decided under the lock and acted on after it. Since the session is reset in the same step, a
  // second closed report for it no longer matches and sends no second close.
  bool close = false;
  {
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find({source.conn, source.tab});
    if (it != table.sessions.end() && holds(it->second, session, source)) {
      it->second.transaction = state;
      it->second.pending_statements = pending_statements;
      if (state == TransactionState::Closed) {
        it->second.session.reset();
        close = true;
      }
    }
  }
  if (close) close_core_sql_session(*engine, session);
  publish_tab_state(engine, source.conn, source.tab);
}

void drop_lost_tab_session(const EngineContext& engine, const HeldResultSource& source, std::uint64_t session) {
  TabSessionTable& table = *engine->tab_sessions;
  {
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find({source.conn, source.tab});
    if (it != table.sessions.end() && holds(it->second, session, source)) {
      TabSession& record = it->second;
      record.session.reset();
      // Work in an open transaction went with the connection, so the tab says so: an open
      // transaction with 3 pending statements ends as Closed with 0 pending and the notice.
      // Without one nothing was lost, and the tab goes back to Idle silently.
      if (transaction_is_open(record.transaction)) {
        record.transaction = TransactionState::Closed;
        record.notice = std::string(closed_session_notice);
      } else {
        record.transaction = TransactionState::Idle;
      }
      record.pending_statements = 0;
      record.catalog_changed = false;
    }
  }
  publish_tab_state(engine, source.conn, source.tab);
}

// Tells a connection lost under a living tab from one whose tab is gone. The answer holds only for
// the moment of the call, as the lock is released on return.
bool tab_entry_exists(const EngineState& engine, std::uint64_t conn, std::uint64_t tab) {
  TabSessionTable& table = *engine.tab_sessions;
  std::lock_guard guard(table.mutex);
  return table.sessions.contains({conn, tab});
}

// `source` and `job` are references read again after the waits, so the caller must keep both alive
// until the result arrives.
base::Async<core::Result<StatementOutcome>> run_on_tab_session(EngineContext engine, const HeldResultSource& source,
                                                               const JobHandle& job, std::string sql) {
  const auto lines = static_cast<std::uint32_t>(std::count(sql.begin(), sql.end(), '\n'));
  std::vector<core::ScriptStatement> statements{core::ScriptStatement{std::move(sql), 1, lines + 1}};
  auto [sender, events] = base::unbounded_channel<core::RunEvent>();
  const std::uint64_t request_id = next_request_id(*engine);
  std::optional<core::CoreRequest> request;
  if (source.session) {
    request.emplace(core::requests::RunOnSession{.session = *source.session,
                                                 .run_id = request_id,
                                                 .events = std::move(sender),
                                                 .statements = std::move(statements),
                                                 .transaction_commands = true});
  } else {
    request.emplace(core::requests::RunScript{.connection = source.conn,
                                              .run_id = request_id,
                                              .transaction_commands = 1,
                                              .access = 0,
                                              .events = std::move(sender),
                                              .statements = std::move(statements)});
  }
  core::CoreReplyReceiver reply = core::send_core_request(engine->core.requests, std::move(*request));
  // Ties the request to the job, so that a stop of the job can find it.
  track_job_request(*engine, job, request_id);

  std::optional<core::StatementResult> kept;
  // Reads until the channel ends, passing over other events. A later result replaces an earlier
  // one, so the last is kept.
  for (;;) {
    std::optional<core::RunEvent> event = co_await events.recv();
    if (!event) break;
    if (auto* finished = std::get_if<core::RunEvent::StatementFinished>(&event->value)) {
      kept = std::move(finished->result);
    }
  }
  std::optional<core::Result<core::CoreReply>> answer = co_await reply.recv();

  // Recorded before the outcome is worked out, because a failed statement may also have changed
  // the transaction.
  if (answer && *answer && source.session) {
    if (const auto* state = std::get_if<core::SessionRunResult>(&**answer)) {
      record_session_state(engine, source, *source.session, tab_state_of(state->tx_state), state->tx_statements);
    }
  }

  // This failure stands when neither a result nor an error came back. Otherwise the statement's
  // own error comes before the request's, and a result counts only when there is neither.
  core::Result<StatementOutcome> outcome = core::fail(other("The database worker stopped"));
  if (kept && kept->error()) {
    outcome = core::fail(*kept->error());
  } else if (answer && !*answer) {
    outcome = core::fail(answer->error());
  } else if (kept) {
    outcome = statement_outcome_of(std::move(*kept));
  }
  // A converted result can itself hold an error; it becomes a failure here so that the checks
  // below have one form to look at.
  if (outcome) {
    if (const auto* error = std::get_if<core::VeskError>(&*outcome)) outcome = core::fail(*error);
  }

  if (!outcome && outcome.error().kind == core::ErrorKind::Lost && source.session) {
    drop_lost_tab_session(engine, source, *source.session);
  }
  // After a stop, whatever error came back reads as stopped, and so does a lost connection whose
  // tab is gone. A success is replaced only when it carries no rows: a stop arriving just after a
  // finished select still gives its rows.
  if (!outcome) {
    if (job_cancel_requested(job) ||
        (outcome.error().kind == core::ErrorKind::Lost && !tab_entry_exists(*engine, source.conn, source.tab))) {
      outcome = core::fail(stopped());
    }
  } else if (job_cancel_requested(job) && !std::holds_alternative<RowsResult>(*outcome)) {
    outcome = core::fail(stopped());
  }
  events.close();
  co_return outcome;
}

// Returns without waiting for rows. The caller reads `pieces` and then calls end_tab_row_stream,
// which takes the reply and updates the tab's record.
TabRowStream start_tab_row_stream(const EngineContext& engine, const HeldResultSource& source, const JobHandle& job,
                                  std::string sql) {
  // Two pieces on their way while one is written: what the export holds
  // stays a few pieces whatever the result's size.
  auto [sender, pieces] = base::bounded_channel<core::RowPiece>(2);
  const std::uint64_t request_id = next_request_id(*engine);
  core::CoreRequest request(core::requests::StreamRows{.connection = source.conn,
                                                      .session = source.session,
                                                      .run_id = request_id,
                                                      .sql = std::move(sql),
                                                      .pieces = std::move(sender)});
  core::CoreReplyReceiver reply = core::send_core_request(engine->core.requests, std::move(request));
  track_job_request(*engine, job, request_id);
  return TabRowStream{std::move(pieces), std::move(reply)};
}

base::Async<core::Result<std::uint64_t>> end_tab_row_stream(EngineContext engine, const HeldResultSource& source,
                                                            const JobHandle& job, TabRowStream& stream) {
  // Closed before the wait: with two pieces queued and nobody reading, a sender waiting for room
  // could keep the reply from ever coming.
  stream.pieces.close();
  std::optional<core::Result<core::CoreReply>> answer = co_await stream.reply.recv();
  // Stands both when no reply came and when the reply is of another kind.
  core::Result<std::uint64_t> outcome = core::fail(other("The database worker stopped"));
  if (answer && *answer) {
    if (const auto* streamed = std::get_if<core::StreamedRows>(&**answer)) {
      // The session's state is kept even when the reading failed, since the answer carries it
      // beside the error.
      if (source.session) {
        record_session_state(engine, source, *source.session, tab_state_of(streamed->tx_state),
                             streamed->tx_statements);
      }
      if (streamed->error) {
        outcome = core::fail(*streamed->error);
      } else {
        outcome = streamed->rows;
      }
    }
  } else if (answer) {
    outcome = core::fail(answer->error());
  }
  if (!outcome && outcome.error().kind == core::ErrorKind::Lost && source.session) {
    drop_lost_tab_session(engine, source, *source.session);
  }
  // Unlike in run_on_tab_session, a stop wins over success too: if 500 rows were handed over and
  // the job was then stopped, the count is dropped and the reading counts as stopped.
  if (job_cancel_requested(job) ||
      (!outcome && outcome.error().kind == core::ErrorKind::Lost && !tab_entry_exists(*engine, source.conn, source.tab))) {
    outcome = core::fail(stopped());
  }
  co_return outcome;
}

JobOutcome reread_job_outcome(const core::Result<void>& result) {
  if (result) return JobOutcome::completed();
  // Tested before the general failure, so that a stop turned into kind Cancelled above does not
  // show as a failed job.
  if (result.error().kind == core::ErrorKind::Cancelled) return JobOutcome::cancelled();
  return JobOutcome::failed(result.error());
}

}  // namespace vesk::engine
