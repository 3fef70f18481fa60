#pragma once  // Notes on this area: docs/engine/catalog_views.md
// One catalog read on a connection's database worker, run as a job with the
// editor query time-out as its deadline, and its split form for the server
// tools, which run their own waits.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/bridge/core_client.h"
#include "core/bridge/core_request.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"

namespace vesk::engine {

// "the schema", "the object list", "the database list", "the role list",
// "the server summary", "the session list"; "the schema" for any other kind.
std::string_view catalog_view_label(std::string_view kind);

// "Reading {label} took longer than the query timeout ({seconds} s)"; for
// "kill", "Ending the session took longer than …".
core::VeskError catalog_timeout_error(std::string_view kind, std::uint32_t seconds);

// Kind Other "The database worker stopped".
core::VeskError worker_stopped_error();
// Kind Cancelled "Stopped".
core::VeskError job_stopped_error();

// Runs `request` on the connection's worker as a job of `kind`; the reply as
// the core gave it, "Stopped" when the job is cancelled, the time-out text
// when its deadline passes.
base::Async<core::Result<core::CoreReply>> load_catalog_view(EngineContext engine, core::CoreRequest request,
                                                              std::string kind, std::uint64_t handle);

// The same, with the reply taken as the request's own answer; any other
// reply reads "The database worker stopped".
template <class R>
base::Async<core::Result<typename R::Reply>> load_catalog_view_of(EngineContext engine, R request, std::string kind,
                                                                  std::uint64_t handle) {
  core::CoreRequest wrapped(std::move(request));
  co_return core::reply_as<typename R::Reply>(
      co_await load_catalog_view(std::move(engine), std::move(wrapped), std::move(kind), handle));
}

// A server-tool job whose owner waits for the worker itself.
struct AdminJob {
  JobHandle job;
  std::string kind;
  std::optional<std::uint32_t> deadline;  // whole seconds
  std::chrono::steady_clock::time_point started;
};

// Registers the job on the connection and arms its deadline when there is one.
AdminJob start_admin_job(const EngineState& engine, std::uint64_t handle, std::string kind,
                         std::optional<std::uint32_t> deadline);
// Ends the job with `outcome`.
void complete_admin_job(AdminJob job, JobOutcome outcome);
// Ends a job that was stopped: as timed out with the kind's time-out text
// when its deadline passed, else as cancelled with "Stopped".
core::VeskError finish_admin_read_job(AdminJob job, bool deadline_passed);
// Whether the job's deadline has passed: the registry ended it on its
// deadline, or the time is up.
bool admin_deadline_passed(const AdminJob& job);

}  // namespace vesk::engine
