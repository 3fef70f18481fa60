#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/async.h"
#include "base/async/broadcast.h"
#include "base/async/task.h"
#include "base/async/watch.h"
#include "base/json/value.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

class Clock;

// What a job does. `Tool` jobs carry their starter's name ("countAll",
// "fetchMore", "kill", "roles", …), which is also their text.
struct JobKind {
  enum class Tag : std::uint8_t { Run, Import, Export, Backup, Restore, Search, Explain, Tool };

  Tag tag = Tag::Run;
  std::string tool_name;

  static JobKind tool(std::string name) { return {Tag::Tool, std::move(name)}; }

  // "run", "import", "export", "backup", "restore", "search", "explain", or
  // the tool's name.
  std::string_view text() const;

  friend bool operator==(const JobKind&, const JobKind&) = default;
};

// What a job belongs to: a database worker connection, a tab session, a
// saved connection (backup and restore).
struct JobScope {
  std::optional<std::uint64_t> conn;
  std::optional<std::uint64_t> tab;
  std::optional<std::string> saved;

  friend bool operator==(const JobScope&, const JobScope&) = default;
};

// How a job ended; only `Failed` carries an error.
struct JobOutcome {
  enum class State : std::uint8_t { Completed, Cancelled, Failed, TimedOut };

  State state = State::Completed;
  std::optional<core::VeskError> error;

  static JobOutcome completed() { return {State::Completed, std::nullopt}; }
  static JobOutcome cancelled() { return {State::Cancelled, std::nullopt}; }
  static JobOutcome failed(core::VeskError error) { return {State::Failed, std::move(error)}; }
  static JobOutcome timed_out() { return {State::TimedOut, std::nullopt}; }

  friend bool operator==(const JobOutcome&, const JobOutcome&) = default;
};

struct JobStarted {
  JobKind kind;
  JobScope scope;
};
struct JobPayload {
  base::json::Value payload;
};
struct JobEnded {
  JobOutcome outcome;
};

// One event of the registry's broadcast. For each job the sequence numbers
// grow strictly: 0 for the start, 1, 2, … for the payloads, the next for the
// end, which is always its last event.
struct JobEvent {
  std::uint64_t job_id = 0;
  std::uint64_t seq = 0;
  std::variant<JobStarted, JobPayload, JobEnded> body;
};

// One running job.
struct JobEntry {
  JobScope scope;
  // Database worker requests started for the job, without repeats; a cancel
  // of the job cancels them.
  std::vector<std::uint64_t> request_ids;
  std::optional<base::json::Value> last_payload;
  JobKind kind;
  std::chrono::steady_clock::time_point started_at;
  // True once the job was cancelled or timed out.
  base::WatchSender<bool> cancel_signal;
  // The number the next payload carries.
  std::uint64_t seq = 1;
  std::optional<base::JoinHandle<void>> deadline_task;
  // Tells a deadline task that was replaced from the current one.
  std::uint64_t deadline_generation = 0;
  bool cancel_requested = false;
};

// One running job as a snapshot lists it.
struct JobListing {
  JobScope scope;
  std::vector<std::uint64_t> request_ids;
  std::optional<base::json::Value> last_payload;
  JobKind kind;
  std::chrono::steady_clock::duration elapsed{};
  std::uint64_t job_id = 0;
  // The last payload's number; 0 before any.
  std::uint64_t seq = 0;
  bool cancel_requested = false;
};

// How the registry stops a job's database worker requests: the core's
// `Cancel` request for each id, sent without waiting for its reply.
class WorkerRequestCanceller {
 public:
  virtual ~WorkerRequestCanceller() = default;
  virtual void cancel_request(std::uint64_t request_id) = 0;
};

class JobHandle;

// The engine's one registry of running jobs.
class JobRegistry : public std::enable_shared_from_this<JobRegistry> {
 public:
  static constexpr std::size_t event_capacity = 256;

  // `executor` runs the deadline tasks.
  static std::shared_ptr<JobRegistry> create(boost::asio::any_io_executor executor,
                                             std::shared_ptr<WorkerRequestCanceller> canceller,
                                             std::shared_ptr<Clock> clock);

  // The registry's mutex, held: for callers that look at the running jobs
  // before they start one, in the same hold, and for the owners that record
  // a job's worker requests. A JobHandle is never dropped while it is held.
  class Held {
   public:
    std::map<std::uint64_t, JobEntry>& jobs() { return registry_->jobs_; }
    // Allocates the id, records the job and broadcasts its start.
    JobHandle insert(JobKind kind, JobScope scope);

   private:
    friend class JobRegistry;
    explicit Held(std::shared_ptr<JobRegistry> registry)
        : registry_(std::move(registry)), guard_(registry_->mutex_) {}

    std::shared_ptr<JobRegistry> registry_;
    std::unique_lock<std::mutex> guard_;
  };

  Held lock();
  JobHandle start(JobKind kind, JobScope scope);

  // Starts the job's deadline task; a later limit replaces an earlier one.
  // When `limit` passes while the job runs uncancelled, the job is cancelled
  // and ends as TimedOut.
  void arm_deadline(std::uint64_t job_id, std::chrono::steady_clock::duration limit);

  // Requests cancellation: wakes the owner and cancels the job's worker
  // requests. The job stays listed until its owner ends it. False when no
  // job has that id.
  bool cancel(std::uint64_t job_id);

  // Ends the job and broadcasts its end. Without an outcome the job ends as
  // Cancelled when it was cancelled, else Failed, and its worker requests
  // are cancelled. Nothing happens when no job has that id.
  void post(std::uint64_t job_id, std::optional<JobOutcome> outcome);

  base::BroadcastReceiver<JobEvent> subscribe() const { return events_.subscribe(); }

 private:
  friend bool job_push_payload(JobRegistry& registry, std::uint64_t job_id, base::json::Value payload);
  friend std::vector<JobListing> jobs_snapshot(const JobRegistry& registry);

  JobRegistry(boost::asio::any_io_executor executor, std::shared_ptr<WorkerRequestCanceller> canceller,
              std::shared_ptr<Clock> clock);

  // Mutex held.
  JobHandle insert_locked(JobKind kind, JobScope scope);
  // Removes the entry and broadcasts its end, mutex held; gives it back so
  // the caller drops it (and cancels its requests) after unlocking.
  std::optional<JobEntry> end_locked(std::uint64_t job_id, std::optional<JobOutcome> outcome, bool stop_deadline);
  void cancel_requests(const std::vector<std::uint64_t>& ids);
  static base::Async<void> deadline_task(std::weak_ptr<JobRegistry> registry, std::shared_ptr<Clock> clock,
                                         std::uint64_t job_id, std::uint64_t generation,
                                         std::chrono::steady_clock::duration limit);

  boost::asio::any_io_executor executor_;
  std::shared_ptr<WorkerRequestCanceller> canceller_;
  std::shared_ptr<Clock> clock_;
  base::BroadcastSender<JobEvent> events_;
  std::atomic<std::uint64_t> next_id_{1};
  // Guards `jobs_`. Held only for map work, copies and broadcasts; never
  // across an await, never while a worker request is cancelled.
  mutable std::mutex mutex_;
  std::map<std::uint64_t, JobEntry> jobs_;
};

// Records and broadcasts a payload; false when no job has that id (the
// payload is dropped).
bool job_push_payload(JobRegistry& registry, std::uint64_t job_id, base::json::Value payload);

// Every running job, by ascending id.
std::vector<JobListing> jobs_snapshot(const JobRegistry& registry);

// The owner's hold on one job. Dropping it without a post ends the job (as
// Cancelled after a cancel, else Failed) and cancels its worker requests.
class JobHandle {
 public:
  JobHandle(JobHandle&& other) noexcept = default;
  JobHandle& operator=(JobHandle&&) = delete;
  JobHandle(const JobHandle&) = delete;
  ~JobHandle();

  std::uint64_t id() const { return id_; }
  const std::shared_ptr<JobRegistry>& registry() const { return registry_; }

 private:
  friend class JobRegistry;
  friend base::Async<void> wait_job_change(const JobHandle& handle);
  friend bool job_cancel_requested(const JobHandle& handle);
  JobHandle(std::shared_ptr<JobRegistry> registry, base::WatchReceiver<bool> cancel, std::uint64_t id)
      : registry_(std::move(registry)), cancel_(std::move(cancel)), id_(id) {}

  std::shared_ptr<JobRegistry> registry_;
  base::WatchReceiver<bool> cancel_;
  std::uint64_t id_;
};

// Completes when the job's cancellation was requested or its record was
// removed; the owner races its work against it.
base::Async<void> wait_job_change(const JobHandle& handle);

// Whether the job was cancelled (or timed out).
bool job_cancel_requested(const JobHandle& handle);

}  // namespace vesk::engine
