/*
 * Asks a server for its session list several times per core handle, then merges the replies into
 * one set of rows and one set of the application's own ids. read_server_sessions sends, waits and
 * merges but leaves the job open. Its caller has to end the job for each of the three results (a
 * list, a stop or an error), as load_server_processes does.
 */
#include "engine/admin/server_sessions.h"

#include <array>
#include <memory>
#include <optional>

#include "base/async/race.h"
#include "engine/admin/server_engine.h"
#include "engine/runs/start_run.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/job_requests.h"
#include "engine/sessions/open_handles.h"

namespace vesk::engine {

namespace {

constexpr std::size_t lists_per_handle = 4;

using Replies = std::vector<core::Result<core::CoreReply>>;

// Awaits the receivers in the order they were sent, not as they finish. The merge in
// read_server_sessions finds a reply by its position, so this order must stay.
base::Async<Replies> await_all(std::vector<core::CoreReplyReceiver> receivers) {
  Replies replies;
  replies.reserve(receivers.size());
  for (core::CoreReplyReceiver& receiver : receivers) replies.push_back(co_await core::await_core_reply(std::move(receiver)));
  co_return replies;
}

JobOutcome outcome_of_error(const core::VeskError& error) {
  return error.kind == core::ErrorKind::Cancelled ? JobOutcome::cancelled() : JobOutcome::failed(error);
}

}  // namespace

core::CoreReplyReceiver send_tracked_worker_request(const EngineState& engine, const JobHandle& job,
                                                    core::CoreRequest request) {
  const std::uint64_t id = next_request_id(engine);
  core::requests::Cancellable wrapped{.run_id = id, .wrapped = std::make_unique<core::CoreRequest>(std::move(request))};
  core::CoreReplyReceiver reply = core::send_core_request(engine.core.requests, std::move(wrapped));
  track_job_request(engine, job, id);
  return reply;
}

base::Async<SessionRead> read_server_sessions(EngineContext engine, const AdminJob& job, std::uint64_t handle) {
  std::vector<std::uint64_t> handles{handle};
  // The second handle is added only when it differs from the first; otherwise the same handle
  // would be asked eight times.
  if (const auto writable = editing_allowed(*engine, handle); writable && *writable != handle) handles.push_back(*writable);

  // All before the first wait, so the worker can run them side by side.
  std::vector<core::CoreReplyReceiver> receivers;
  for (std::uint64_t asked : handles) {
    for (std::size_t i = 0; i < lists_per_handle; ++i) {
      core::requests::ListServerSessions request{.connection = asked};
      receivers.push_back(send_tracked_worker_request(*engine, job.job, std::move(request)));
    }
  }

  // Index 0 means the job changed before all replies were in; the replies are then not looked at.
  auto first = co_await base::race(wait_job_change(job.job), await_all(std::move(receivers)));
  if (first.index() == 0) co_return SessionReadStopped{admin_deadline_passed(job)};
  Replies replies = std::move(std::get<1>(first));

  ServerSessionList list;
  std::optional<core::VeskError> held;
  for (std::size_t h = 0; h < handles.size(); ++h) {
    bool any = false;
    for (std::size_t i = 0; i < lists_per_handle; ++i) {
      // The replies lie flat, one handle after the other: with h = 1 and i = 2 the index is 1 * 4
      // + 2 = 6.
      auto sessions = core::reply_as<std::vector<core::ServerSession>>(std::move(replies[h * lists_per_handle + i]));
      if (sessions) {
        for (const core::ServerSession& row : *sessions) {
          // Ids are gathered from every successful reply, before the rows may be moved away below,
          // because a reply marks only the session that produced it.
          if (row.own) list.own_ids.insert(row.id);
        }
        if (h == 0 && !any) list.rows = std::move(*sessions);
        any = true;
        continue;
      }
      // A Cancelled reply counts as a stop only when the job was asked to cancel. Otherwise it is
      // held like any other failure.
      if (sessions.error().kind == core::ErrorKind::Cancelled && job_cancel_requested(job.job)) {
        co_return SessionReadStopped{false};
      }
      if (!held) held = std::move(sessions.error());
    }
    if (!any) {
      // One good list out of four is enough. Without any from the connection's own handle, the
      // first error held becomes the result.
      if (h == 0) co_return std::move(held).value_or(worker_stopped_error());
      list.own_ids_complete = false;
    }
  }
  co_return list;
}

base::Async<core::Result<std::vector<core::ServerSession>>> load_server_processes(EngineContext engine,
                                                                                  std::uint64_t handle) {
  // Refused before the job is started, so there is no job to complete on this path.
  if (auto refused = require_server_engine(*engine, handle); !refused) co_return std::unexpected(std::move(refused.error()));
  AdminJob job = start_admin_job(*engine, handle, "processes", query_timeout_setting(*engine));
  SessionRead read = co_await read_server_sessions(engine, job, handle);
  if (auto* stopped = std::get_if<SessionReadStopped>(&read)) {
    co_return std::unexpected(finish_admin_read_job(std::move(job), stopped->deadline_passed));
  }
  if (auto* error = std::get_if<core::VeskError>(&read)) {
    complete_admin_job(std::move(job), outcome_of_error(*error));
    co_return std::unexpected(std::move(*error));
  }
  ServerSessionList list = std::move(std::get<ServerSessionList>(read));
  // The kept rows come from one reply and mark one session; the collected ids mark the others.
  for (core::ServerSession& row : list.rows) row.own = row.own || list.own_ids.contains(row.id);
  complete_admin_job(std::move(job), JobOutcome::completed());
  co_return std::move(list.rows);
}

}  // namespace vesk::engine
