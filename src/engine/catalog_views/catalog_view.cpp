/*
 * Runs a catalog read as a registry job: it registers the job, sends the request to the core under
 * a fresh id, and waits for the reply or a change of the job, whichever comes first. A reply
 * settles the job's outcome, while a job change cancels the request and becomes a time-out or
 * "Stopped" error. Callers with their own wait use the same steps singly: start_admin_job first,
 * then either complete_admin_job or finish_admin_read_job, which both consume the job.
 */
#include "engine/catalog_views/catalog_view.h"

#include <memory>
#include <variant>

#include "base/async/race.h"
#include "engine/runs/start_run.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/job_requests.h"

namespace vesk::engine {

namespace {

bool job_listed(const JobHandle& job) {
  auto held = job.registry()->lock();
  return held.jobs().contains(job.id());
}

}  // namespace

std::string_view catalog_view_label(std::string_view kind) {
  if (kind == "objects") return "the object list";
  if (kind == "databases") return "the database list";
  if (kind == "roles") return "the role list";
  if (kind == "serverStats") return "the server summary";
  if (kind == "processes") return "the session list";
  return "the schema";
}

core::VeskError catalog_timeout_error(std::string_view kind, std::uint32_t seconds) {
  if (kind == "kill") {
    return core::VeskError::other("Ending the session took longer than the query timeout (" + std::to_string(seconds) +
                                  " s)");
  }
  // Kind "roles" with 30 seconds reads "Reading the role list took longer than the query timeout
  // (30 s)".
  return core::VeskError::other("Reading " + std::string(catalog_view_label(kind)) +
                                " took longer than the query timeout (" + std::to_string(seconds) + " s)");
}

core::VeskError worker_stopped_error() { return core::VeskError::other("The database worker stopped"); }

core::VeskError job_stopped_error() { return core::VeskError(core::ErrorKind::Cancelled, "Stopped"); }

AdminJob start_admin_job(const EngineState& engine, std::uint64_t handle, std::string kind,
                         std::optional<std::uint32_t> deadline) {
  // The job has to exist before its deadline can be armed, since arming goes by its id. Without a
  // deadline nothing is armed, and a stop of the job is then reported as cancelled.
  JobHandle job = engine.jobs->start(JobKind::tool(kind), JobScope{.conn = handle, .tab = {}, .saved = {}});
  if (deadline) engine.jobs->arm_deadline(job.id(), std::chrono::seconds(*deadline));
  return AdminJob{std::move(job), std::move(kind), deadline, std::chrono::steady_clock::now()};
}

void complete_admin_job(AdminJob job, JobOutcome outcome) { job.job.registry()->post(job.job.id(), std::move(outcome)); }

bool admin_deadline_passed(const AdminJob& job) {
  if (!job.deadline) return false;
  // The deadline task ends the job itself; an owner's cancel leaves it listed.
  if (!job_listed(job.job)) return true;
  // With a 30 s deadline, a job still listed after 12 s was cancelled, while one still listed
  // after 30 s counts as timed out even if the deadline task has not ended it yet.
  return std::chrono::steady_clock::now() - job.started >= std::chrono::seconds(*job.deadline);
}

core::VeskError finish_admin_read_job(AdminJob job, bool deadline_passed) {
  if (deadline_passed && job.deadline) {
    // Built before the job is moved away, because the text needs its kind and deadline.
    core::VeskError error = catalog_timeout_error(job.kind, *job.deadline);
    complete_admin_job(std::move(job), JobOutcome::timed_out());
    return error;
  }
  complete_admin_job(std::move(job), JobOutcome::cancelled());
  return job_stopped_error();
}

base::Async<core::Result<core::CoreReply>> load_catalog_view(EngineContext engine, core::CoreRequest request,
                                                              std::string kind, std::uint64_t handle) {
  AdminJob job = start_admin_job(*engine, handle, std::move(kind), query_timeout_setting(*engine));
  // The wrapped request, the job's tracking and the later send_cancel share this id, so a cancel
  // reaches exactly this request.
  const std::uint64_t request_id = next_request_id(*engine);
  core::requests::Cancellable wrapped{.run_id = request_id,
                                      .wrapped = std::make_unique<core::CoreRequest>(std::move(request))};
  core::CoreReplyReceiver reply = core::send_core_request(engine->core.requests, std::move(wrapped));
  track_job_request(*engine, job.job, request_id);

  // Index 0 is the core's reply, index 1 a change of the job.
  auto first = co_await base::race(core::await_core_reply(std::move(reply)), wait_job_change(job.job));
  if (first.index() == 0) {
    core::Result<core::CoreReply> answer = std::move(std::get<0>(first));
    if (answer) {
      complete_admin_job(std::move(job), JobOutcome::completed());
      co_return answer;
    }
    // A Cancelled reply counts as a stop only if the job was asked to cancel; it then falls
    // through to the same path as a job change. A Cancelled reply nobody asked for ends the job as
    // cancelled but returns the core's own error.
    const bool stopped = answer.error().kind == core::ErrorKind::Cancelled && job_cancel_requested(job.job);
    if (!stopped) {
      JobOutcome outcome = answer.error().kind == core::ErrorKind::Cancelled ? JobOutcome::cancelled()
                                                                            : JobOutcome::failed(answer.error());
      complete_admin_job(std::move(job), std::move(outcome));
      co_return answer;
    }
  }
  send_cancel(*engine, request_id);
  // Kept as a statement of its own: inside the call below, the job could be moved into its
  // parameter before this check reads it.
  const bool passed = admin_deadline_passed(job);
  co_return std::unexpected(finish_admin_read_job(std::move(job), passed));
}

}  // namespace vesk::engine
