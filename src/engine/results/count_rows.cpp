/*
 * Counts every row of a held result by running its statement again inside a COUNT query on the
 * tab's own session. The starting call does the checks, marks the tab busy and opens a job, then
 * hands all of it to a spawned task and returns the job id with a receiver. The task stores the
 * total with the run, announces it on the job, frees the tab and only then delivers the result.
 */
#include "engine/results/count_rows.h"

#include <mutex>
#include <utility>

#include "base/async/task.h"
#include "base/json/value.h"
#include "engine/results/row_count.h"
#include "engine/results/tab_reread.h"
#include "engine/runs/tab_sessions.h"

namespace vesk::engine {

namespace {

using base::json::Object;
using base::json::Value;

base::Async<core::Result<std::uint64_t>> read_count(const EngineContext& engine, const HeldResultSource& source,
                                                    const JobHandle& job, std::uint64_t run_id,
                                                    std::uint64_t result_index) {
  core::Result<StatementOutcome> outcome = co_await run_on_tab_session(engine, source, job, count_sql(*source.sql));
  if (!outcome) co_return core::fail(std::move(outcome.error()));
  const auto* rows = std::get_if<RowsResult>(&*outcome);
  // An outcome without rows and a count that cannot be read both end in the same error below.
  std::optional<std::uint64_t> total = rows && rows->rows ? read_row_count(*rows->rows) : std::nullopt;
  if (!total) co_return core::fail(core::VeskError::other(std::string(no_row_count_message)));
  {
    // The lock covers only the map write and is released before the payload is pushed.
    std::lock_guard lock(source.run->view_mutex);
    source.run->full_counts[result_index] = *total;
  }
  (void)job_push_payload(*engine->jobs, job.id(),
                         Value(Object{{"type", Value("count")},
                                      {"run", Value(run_id)},
                                      {"index", Value(result_index)},
                                      {"total", Value(*total)}}));
  co_return *total;
}

}  // namespace

std::string count_sql(std::string_view sql) {
  // The line breaks matter: a statement ending in a "--" comment would otherwise swallow the
  // closing bracket and the alias.
  std::string out = "SELECT COUNT(*) FROM (\n";
  out += sql;
  out += "\n) AS vesk_count";
  return out;
}

core::Result<StartedResultJob<std::uint64_t>> count_result_rows(EngineContext engine, std::uint64_t run_id,
                                                                std::uint64_t result_index) {
  core::Result<HeldResultSource> source = resolve_held_result(*engine, run_id, result_index);
  if (!source) return core::fail(std::move(source.error()));
  if (source->orphaned) return core::fail(core::VeskError::other("Reconnect to count every row"));
  if (!source->sql) return core::fail(core::VeskError::other(std::string(not_rereadable_message)));
  // Marked only after the checks above, so a refused request never makes the tab busy.
  core::Result<TabBusyGuard> guard = mark_tab_busy_for_result(engine, run_id, *source);
  if (!guard) return core::fail(std::move(guard.error()));
  source->token = guard->token();
  // The count reads no held row.
  source->rows.reset();

  JobHandle job = engine->jobs->start(JobKind::tool("countAll"), JobScope{source->conn, source->tab, std::nullopt});
  // Read now because the job is moved into the task, while the id is still needed here and in the
  // return value.
  const std::uint64_t job_id = job.id();
  set_busy_job(engine, source->conn, source->tab, guard->token(), job_id);
  auto [sender, receiver] = base::oneshot_channel<core::Result<std::uint64_t>>();
  // Copied first, since the engine is moved from in the same call that needs its executor.
  boost::asio::any_io_executor executor = engine->executor;
  (void)base::spawn(executor, count_rows_task(std::move(engine), std::move(*source), std::move(*guard),
                                              std::move(job), run_id, result_index, std::move(sender)));
  return StartedResultJob<std::uint64_t>{job_id, std::move(receiver)};
}

base::Async<void> count_rows_task(EngineContext engine, HeldResultSource source, TabBusyGuard guard, JobHandle job,
                                  std::uint64_t run_id, std::uint64_t result_index,
                                  base::OneshotSender<core::Result<std::uint64_t>> done) {
  core::Result<std::uint64_t> result = co_await read_count(engine, source, job, run_id, result_index);
  // The tab is released before its state is published, so that the state sent out no longer shows
  // this count as running.
  release_tab_busy(guard);
  publish_tab_state(engine, source.conn, source.tab);
  // The outcome is built from the result before the send below moves it away.
  engine->jobs->post(job.id(), reread_job_outcome(result ? core::Result<void>() : core::fail(result.error())));
  (void)done.send(std::move(result));
}

}  // namespace vesk::engine
