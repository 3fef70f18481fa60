/*
 * Keeps the running jobs in a map under one mutex and broadcasts their start, payloads and end in
 * sequence order. Starting a job yields a handle whose owner posts the outcome; an expired
 * deadline or the handle's destructor can end the job instead, and the first to take the entry out
 * of the map wins. Cancelling only raises the signal the owner waits on. Worker requests are
 * cancelled after the mutex is released, from ids taken out under it.
 */
#include "engine/store/job_registry.h"

#include <array>

#include "engine/store/clock.h"

namespace vesk::engine {

namespace {

// Indexed by the value of Tag, so the order must match the enum. Tool is last there and has no
// text here.
constexpr std::array<std::string_view, 7> kind_texts{"run", "import", "export", "backup", "restore", "search",
                                                     "explain"};

}  // namespace

// For a tool the view points into this JobKind and is valid only while tool_name lives unchanged.
std::string_view JobKind::text() const {
  if (tag == Tag::Tool) return tool_name;
  return kind_texts[static_cast<std::size_t>(tag)];
}

std::shared_ptr<JobRegistry> JobRegistry::create(boost::asio::any_io_executor executor,
                                                 std::shared_ptr<WorkerRequestCanceller> canceller,
                                                 std::shared_ptr<Clock> clock) {
  // std::make_shared cannot call the private constructor. Shared ownership is required, since
  // lock() and arm_deadline() derive pointers from this.
  return std::shared_ptr<JobRegistry>(new JobRegistry(std::move(executor), std::move(canceller), std::move(clock)));
}

JobRegistry::JobRegistry(boost::asio::any_io_executor executor, std::shared_ptr<WorkerRequestCanceller> canceller,
                         std::shared_ptr<Clock> clock)
    : executor_(std::move(executor)),
      canceller_(std::move(canceller)),
      clock_(std::move(clock)),
      events_(base::broadcast_channel<JobEvent>(event_capacity).first) {}

JobRegistry::Held JobRegistry::lock() { return Held(shared_from_this()); }

JobHandle JobRegistry::Held::insert(JobKind kind, JobScope scope) {
  return registry_->insert_locked(std::move(kind), std::move(scope));
}

// The temporary Held lives to the end of the full expression, so the mutex covers the whole insert
// and is free again on return.
JobHandle JobRegistry::start(JobKind kind, JobScope scope) { return lock().insert(std::move(kind), std::move(scope)); }

JobHandle JobRegistry::insert_locked(JobKind kind, JobScope scope) {
  const std::uint64_t id = next_id_.fetch_add(1);
  auto [signal, receiver] = base::watch_channel<bool>(false);
  // Kind and scope are copied here because the start event below moves them away. That event takes
  // number 0, so seq begins at 1.
  JobEntry entry{scope, {}, std::nullopt, kind, std::chrono::steady_clock::now(), std::move(signal), 1, std::nullopt,
                 0,     false};
  jobs_.insert_or_assign(id, std::move(entry));
  // Under the mutex, so that a job's events leave in sequence order.
  events_.send(JobEvent{id, 0, JobStarted{std::move(kind), std::move(scope)}});
  return JobHandle(shared_from_this(), std::move(receiver), id);
}

void JobRegistry::arm_deadline(std::uint64_t job_id, std::chrono::steady_clock::duration limit) {
  std::lock_guard guard(mutex_);
  const auto found = jobs_.find(job_id);
  if (found == jobs_.end()) return;
  auto& entry = found->second;
  if (entry.deadline_task) entry.deadline_task->abort();
  // Tells tasks apart should an aborted one still get past its sleep. Arming twice gives
  // generations 1 and 2: the first task wakes with 1, finds 2 and leaves the job alone.
  const std::uint64_t generation = ++entry.deadline_generation;
  // The task cannot reach the entry before this hold ends, so its handle is
  // in place by then.
  entry.deadline_task =
      base::spawn(executor_, deadline_task(weak_from_this(), clock_, job_id, generation, limit));
}

base::Async<void> JobRegistry::deadline_task(std::weak_ptr<JobRegistry> weak, std::shared_ptr<Clock> clock,
                                             std::uint64_t job_id, std::uint64_t generation,
                                             std::chrono::steady_clock::duration limit) {
  co_await clock->sleep(limit);
  // Only a weak pointer is held during the sleep, so a long deadline does not keep the registry
  // alive.
  const auto registry = weak.lock();
  if (!registry) co_return;
  std::vector<std::uint64_t> requests;
  // Declared outside the locked block so that the entry is destroyed after the mutex is released.
  std::optional<JobEntry> ended;
  {
    std::lock_guard guard(registry->mutex_);
    const auto found = registry->jobs_.find(job_id);
    // An ended job, or a deadline that a later one replaced.
    if (found == registry->jobs_.end() || found->second.deadline_generation != generation) co_return;
    auto& entry = found->second;
    // This task is ending; its own handle must not abort it.
    entry.deadline_task.reset();
    // A cancelled job is left to its owner to end.
    if (entry.cancel_requested) co_return;
    entry.cancel_requested = true;
    entry.cancel_signal.send(true);
    // Copied first, because end_locked takes the node out of the map and leaves this reference
    // dangling.
    requests = entry.request_ids;
    ended = registry->end_locked(job_id, JobOutcome::timed_out(), false);
  }
  registry->cancel_requests(requests);
}

bool job_push_payload(JobRegistry& registry, std::uint64_t job_id, base::json::Value payload) {
  std::lock_guard guard(registry.mutex_);
  const auto found = registry.jobs_.find(job_id);
  if (found == registry.jobs_.end()) return false;
  auto& entry = found->second;
  // The first payload carries 1. After two payloads seq is 3, which the end event carries, while a
  // snapshot reports 2.
  const std::uint64_t seq = entry.seq++;
  entry.last_payload = payload;
  registry.events_.send(JobEvent{job_id, seq, JobPayload{std::move(payload)}});
  return true;
}

// Calling this again while the job is still listed sends the signal and the request cancellations
// again.
bool JobRegistry::cancel(std::uint64_t job_id) {
  std::vector<std::uint64_t> requests;
  {
    std::lock_guard guard(mutex_);
    const auto found = jobs_.find(job_id);
    if (found == jobs_.end()) return false;
    auto& entry = found->second;
    entry.cancel_requested = true;
    entry.cancel_signal.send(true);
    requests = entry.request_ids;
  }
  cancel_requests(requests);
  return true;
}

void JobRegistry::post(std::uint64_t job_id, std::optional<JobOutcome> outcome) {
  const bool abandoned = !outcome;
  std::optional<JobEntry> ended;
  {
    std::lock_guard guard(mutex_);
    ended = end_locked(job_id, std::move(outcome), true);
  }
  // A job whose owner gave no outcome may have left work running.
  if (ended && abandoned) cancel_requests(ended->request_ids);
  // Dropping the entry closes its cancel signal, waking every waiter.
}

std::optional<JobEntry> JobRegistry::end_locked(std::uint64_t job_id, std::optional<JobOutcome> outcome,
                                                bool stop_deadline) {
  auto node = jobs_.extract(job_id);
  if (node.empty()) return std::nullopt;
  JobEntry& entry = node.mapped();
  if (stop_deadline && entry.deadline_task) entry.deadline_task->abort();
  if (!outcome) {
    outcome = entry.cancel_requested ? JobOutcome::cancelled()
                                     : JobOutcome::failed(core::VeskError::other(
                                           "The job stopped before it reported a result"));
  }
  events_.send(JobEvent{job_id, entry.seq, JobEnded{std::move(*outcome)}});
  return std::move(entry);
}

void JobRegistry::cancel_requests(const std::vector<std::uint64_t>& ids) {
  for (const auto id : ids) canceller_->cancel_request(id);
}

std::vector<JobListing> jobs_snapshot(const JobRegistry& registry) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard guard(registry.mutex_);
  std::vector<JobListing> listings;
  listings.reserve(registry.jobs_.size());
  for (const auto& [id, entry] : registry.jobs_) {
    // The time was read before waiting for the mutex, so a job started during that wait can lie
    // later than it; its elapsed time is then zero, not negative.
    const auto elapsed = now > entry.started_at ? now - entry.started_at : std::chrono::steady_clock::duration{};
    listings.push_back(JobListing{entry.scope, entry.request_ids, entry.last_payload, entry.kind, elapsed, id,
                                  entry.seq - 1, entry.cancel_requested});
  }
  return listings;
}

// After an explicit post the entry is gone and this second post does nothing; a moved-from handle
// has no registry and skips it. Since post locks the mutex, a thread that holds Held must not drop
// a handle.
JobHandle::~JobHandle() {
  if (registry_) registry_->post(id_, std::nullopt);
}

namespace {

// Completes on true, and also when the sender is gone (the record was
// removed).
base::Async<void> wait_cancel_or_end(base::WatchReceiver<bool> receiver) {
  co_await receiver.wait_for([](bool cancelled) { return cancelled; });
}

}  // namespace

base::Async<void> wait_job_change(const JobHandle& handle) {
  // The receiver is copied now, so the wait does not depend on the handle.
  return wait_cancel_or_end(handle.cancel_);
}

bool job_cancel_requested(const JobHandle& handle) { return handle.cancel_.borrow(); }

}  // namespace vesk::engine
