#pragma once
// One UI session's bookkeeping of jobs: which connection, tab and kind each
// job it follows has, and which statements of a run it already pushed, so
// that job events also go out under their tab and run jobs also produce run
// events. It lives in the session task and takes no lock.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"
#include "server/wire/push_frame.h"

namespace vesk::server {

// What the session keeps of one job: its scope and kind.
struct JobEntry {
  std::optional<std::uint64_t> conn;
  std::optional<std::uint64_t> tab;
  std::optional<std::string> saved;
  engine::JobKind kind;
};

// A run that ended before its summary was settled: the task that ends it on
// the socket, with what it needs.
struct RunPushStart {
  std::uint64_t job_id = 0;
  std::uint64_t seq = 0;
  engine::JobOutcome outcome;
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;
  std::set<std::uint32_t> pushed;
};

// What one job event becomes: the items to write in order, then a run push
// task to start.
struct JobEventItems {
  std::vector<PushFrame> items;
  std::optional<RunPushStart> task;
};

// ("jobs", event), then (conn "/" tab, event) when the job has both.
std::vector<PushFrame> job_event_items(const JobEntry& entry, const PushEvent& event);

class JobRelay {
 public:
  explicit JobRelay(engine::EngineContext engine) : engine_(std::move(engine)) {}

  // Takes in every job the engine lists now, replacing entries of the same id.
  void seed_job_relay();
  // The kept entry, else the engine's listing of the job (then kept).
  std::optional<JobEntry> job_entry_for(std::uint64_t job_id);
  JobEventItems on_event(const engine::JobEvent& event);
  // After a lag: forgets everything and takes in the engine's jobs again.
  void reset();

  std::size_t followed_jobs() const { return jobs_.size(); }

 private:
  JobEventItems on_started(const engine::JobEvent& event, const engine::JobStarted& started);
  JobEventItems on_progress(const engine::JobEvent& event, const engine::JobPayload& progress);
  JobEventItems on_ended(const engine::JobEvent& event, const engine::JobEnded& ended);

  engine::EngineContext engine_;
  std::unordered_map<std::uint64_t, JobEntry> jobs_;
  std::unordered_map<std::uint64_t, std::set<std::uint32_t>> pushed_statements_;
};

}  // namespace vesk::server
