/*
 * Creates run records and offers the small locked reads and writes of a run's changing part. The
 * functions that touch that part lock the control mutex themselves, so a caller must not already
 * hold it. Row lists leave as shared pointers, and reading them afterwards needs no lock.
 */
#include "engine/runs/run_record.h"

#include <chrono>
#include <limits>

namespace vesk::engine {

std::int64_t unix_millis_saturating(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t whole = seconds.count();
  // The 999 leaves room for the milliseconds added below, so neither the product nor the sum can
  // overflow.
  if (whole > (max - 999) / 1000) return max;
  // The rest below a millisecond is cut off: 1.2349 seconds gives 1000 + 234 = 1234.
  return whole * 1000 + nanos / 1'000'000;
}

SharedRun run_record_new(std::uint64_t job_id, std::string sql, std::string run_sql,
                         std::vector<core::ScriptStatement> statements, core::SqlDialect dialect) {
  auto run = std::make_shared<RunRecord>();
  run->job_id = job_id;
  run->sql = std::move(sql);
  run->run_sql = std::move(run_sql);
  run->statements = std::move(statements);
  run->dialect = dialect;
  run->started_at_ms = unix_millis_saturating(std::chrono::system_clock::now());
  return run;
}

void run_control_cancel(RunRecord& run) {
  {
    // The flag is set and the mutex released before the signal fires, so a woken waiter that takes
    // the mutex finds `halted` already true.
    std::lock_guard guard(run.control_mutex);
    run.control.halted = true;
  }
  run.cancel.send_if_modified([](std::uint64_t& fired) {
    ++fired;
    return true;
  });
}

bool run_control_timed_out(const RunRecord& run) {
  std::lock_guard guard(run.control_mutex);
  return run.control.timed_out.has_value();
}

void mark_timed_out(RunRecord& run, std::uint64_t seconds) {
  std::lock_guard guard(run.control_mutex);
  if (!run.control.timed_out) run.control.timed_out = seconds;
}

bool run_changed_catalog(const RunRecord& run) {
  std::lock_guard guard(run.control_mutex);
  return run.control.changed_catalog;
}

bool run_has_ended(const RunRecord& run) {
  std::lock_guard guard(run.control_mutex);
  return run.control.summary.has_value();
}

std::optional<std::pair<std::uint64_t, std::int64_t>> run_rows_held(const RunRecord& run) {
  std::lock_guard guard(run.control_mutex);
  if (!run.control.summary) return std::nullopt;
  std::uint64_t total = 0;
  auto add = [&total](std::uint64_t n) {
    // The room left is compared before adding: with the total at the maximum less 5, adding 10
    // gives the maximum and doesn't wrap.
    total =
        n > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max() : total + n;
  };
  for (const StatementResult& result : run.control.outcomes) {
    if (const auto* rows = std::get_if<RowsResult>(&result.outcome)) {
      // Counts the rows held, so a capped result adds fewer than its statement returned.
      add(rows->rows ? rows->rows->size() : 0);
    } else if (const auto* changed = std::get_if<ChangedResult>(&result.outcome)) {
      add(changed->affected);
    }
  }
  return std::pair{total, run.started_at_ms};
}

std::optional<SharedRows> held_result_at(const RunRecord& run, std::uint64_t index) {
  std::lock_guard guard(run.control_mutex);
  if (index >= run.control.outcomes.size()) return std::nullopt;
  // The pointer is passed on as it is, so a present optional may still hold a null list.
  if (const auto* rows = run.control.outcomes[index].rows()) return rows->rows;
  return std::nullopt;
}

std::optional<StatementResult> run_result_set_at(const RunRecord& run, std::uint64_t index) {
  std::lock_guard guard(run.control_mutex);
  if (index >= run.control.outcomes.size()) return std::nullopt;
  return run.control.outcomes[index];
}

namespace {

// The receiver is taken by value, so the coroutine's frame owns it for as long as the wait is
// suspended.
base::Async<void> wait_for_firing(base::WatchReceiver<std::uint64_t> receiver) { (void)co_await receiver.changed(); }

}  // namespace

// Not a coroutine: the receiver subscribes when the wait is made, so a
// firing between the call and the first await counts, and the record is not
// held while waiting.
base::Async<void> wait_run_results_changed(SharedRun run) { return wait_for_firing(run->cancel.subscribe()); }

}  // namespace vesk::engine
