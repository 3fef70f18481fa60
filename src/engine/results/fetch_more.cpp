/*
 * Loads one more page of a held result by sending its statement again under LIMIT and OFFSET. A
 * request is checked first, then the tab is marked busy, then a job is started whose detached task
 * reads the page, appends it to the run's own outcome entry and drops the run's view. The task
 * frees the tab before it reports, through the job registry and through the oneshot channel. The
 * rows in the run are shared with readers, so the append runs under control_mutex and copies a
 * list that has other holders.
 */
#include "engine/results/fetch_more.h"

#include <iterator>
#include <mutex>
#include <utility>

#include "base/async/task.h"
#include "base/json/value.h"
#include "engine/results/tab_reread.h"
#include "engine/runs/count_text.h"
#include "engine/runs/tab_sessions.h"

namespace vesk::engine {

namespace {

using base::json::Object;
using base::json::Value;

core::VeskError other(std::string message) { return core::VeskError::other(std::move(message)); }

// Appends `page` to the rows of the entry at `result_index`. A list that
// someone else still holds is copied first, so a reader never sees it
// change; one held by the entry alone grows in place.
std::optional<std::uint64_t> append_rows(RunRecord& run, std::uint64_t result_index, HeldRows page, bool capped) {
  std::lock_guard guard(run.control_mutex);
  auto& outcomes = run.control.outcomes;
  RowsResult* entry = result_index < outcomes.size() ? std::get_if<RowsResult>(&outcomes[result_index].outcome)
                                                      : nullptr;
  if (!entry) return std::nullopt;
  std::shared_ptr<HeldRows> list;
  // A count of 1 means that the entry is the sole owner. With a second holder, such as an export
  // still writing these rows, growing the vector could move rows that are being read.
  if (entry->rows && entry->rows.use_count() == 1) {
    list = std::const_pointer_cast<HeldRows>(entry->rows);
  } else {
    list = std::make_shared<HeldRows>();
    list->reserve((entry->rows ? entry->rows->size() : 0) + page.size());
    if (entry->rows) list->insert(list->end(), entry->rows->begin(), entry->rows->end());
  }
  list->insert(list->end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
  entry->rows = std::move(list);
  entry->capped = capped;
  return entry->rows->size();
}

// The rows of a page as the task may move them: the list the core's result
// was made into is held by nobody else.
HeldRows take_rows(RowsResult& result) {
  if (!result.rows) return {};
  if (result.rows.use_count() == 1) return std::move(*std::const_pointer_cast<HeldRows>(result.rows));
  return *result.rows;
}

// Reads the page after the `held` rows and appends it to the result.
base::Async<core::Result<FetchedPage>> read_next_page(const EngineContext& engine, const HeldResultSource& source,
                                                      const JobHandle& job, std::uint64_t run_id,
                                                      std::uint64_t result_index, std::uint64_t held) {
  core::Result<StatementOutcome> outcome =
      co_await run_on_tab_session(engine, source, job, page_sql(*source.sql, fetch_page_rows, held));
  if (!outcome) co_return core::fail(std::move(outcome.error()));
  auto* rows = std::get_if<RowsResult>(&*outcome);
  if (!rows) co_return core::fail(other("The server did not return rows for the next page"));
  HeldRows page = take_rows(*rows);
  const std::uint64_t fetched = page.size();
  // A full page means there may be more: 10,000 rows fetched keeps the result capped, 3,200 ends
  // it. When the rows run out exactly at a page's end, the next request fetches 0 rows and clears
  // the flag.
  const bool capped = fetched >= fetch_page_rows;
  // With 95,000 rows held the room is 5,000, so a full page of 10,000 is cut to 5,000 and loaded
  // becomes 100,000. The comparison keeps the unsigned subtraction from wrapping.
  const std::uint64_t room = held <= max_result_rows ? max_result_rows - held : 0;
  if (fetched > room) page.resize(room);
  const std::uint64_t added = page.size();
  std::optional<std::uint64_t> loaded = append_rows(*source.run, result_index, std::move(page), capped);
  if (!loaded) co_return core::fail(other("That result has no rows"));
  {
    // Declared before the lock, so the old view is destroyed after view_mutex is released. A view
    // made over the shorter list would miss the new rows.
    std::optional<ResultView> dropped;
    std::lock_guard lock(source.run->view_mutex);
    dropped = std::exchange(source.run->view, std::nullopt);
  }
  (void)job_push_payload(*engine->jobs, job.id(),
                         Value(Object{{"type", Value("rows")},
                                      {"run", Value(run_id)},
                                      {"index", Value(result_index)},
                                      {"loaded", Value(*loaded)},
                                      {"added", Value(added)},
                                      {"capped", Value(capped)}}));
  co_return FetchedPage{*loaded, added, capped, capped && *loaded >= max_result_rows};
}

}  // namespace

// The line breaks around the statement keep a line comment at its end from swallowing the bracket.
// The statement must come without its semicolon, which would be an error inside the brackets. With
// 20,000 rows held the text ends in LIMIT 10000 OFFSET 20000.
std::string page_sql(std::string_view sql, std::uint64_t limit, std::uint64_t offset) {
  std::string out = "SELECT * FROM (\n";
  out += sql;
  out += "\n) AS vesk_page LIMIT ";
  out += std::to_string(limit);
  out += " OFFSET ";
  out += std::to_string(offset);
  return out;
}

core::Result<StartedResultJob<FetchedPage>> fetch_more_rows(EngineContext engine, std::uint64_t run_id,
                                                            std::uint64_t result_index) {
  core::Result<HeldResultSource> source = resolve_held_result(*engine, run_id, result_index);
  if (!source) return core::fail(std::move(source.error()));
  if (source->orphaned) return core::fail(other(std::string(reconnect_to_load_message)));
  if (!source->sql) return core::fail(other(std::string(not_rereadable_message)));
  if (!source->capped) return core::fail(other("Every row of this result is already loaded."));
  if (source->rows && source->rows->size() >= max_result_rows) {
    return core::fail(other(format_thousands(max_result_rows) +
                            " rows are loaded, the most a result keeps. Export the result to save every row."));
  }
  // Taken after the checks above, so a refused request has no mark to give back.
  core::Result<TabBusyGuard> guard = mark_tab_busy_for_result(engine, run_id, *source);
  if (!guard) return core::fail(std::move(guard.error()));
  source->token = guard->token();
  return start_fetch_more_job(std::move(engine), std::move(*source), std::move(*guard), run_id, result_index);
}

// source.sql must be set, since the page task dereferences it unchecked.
core::Result<StartedResultJob<FetchedPage>> start_fetch_more_job(EngineContext engine, HeldResultSource source,
                                                                 TabBusyGuard guard, std::uint64_t run_id,
                                                                 std::uint64_t result_index) {
  JobHandle job = engine->jobs->start(JobKind::tool("fetchMore"), JobScope{source.conn, source.tab, std::nullopt});
  const std::uint64_t job_id = job.id();
  // Done before the spawn, so that the job is tied to the mark before the task can finish and
  // release it.
  set_busy_job(engine, source.conn, source.tab, guard.token(), job_id);
  auto [sender, receiver] = base::oneshot_channel<core::Result<FetchedPage>>();
  // Copied out first, because engine is moved from in the arguments of the same spawn call.
  boost::asio::any_io_executor executor = engine->executor;
  (void)base::spawn(executor, fetch_next_page(std::move(engine), std::move(source), std::move(guard), std::move(job),
                                              run_id, result_index, std::move(sender)));
  return StartedResultJob<FetchedPage>{job_id, std::move(receiver)};
}

base::Async<void> fetch_next_page(EngineContext engine, HeldResultSource source, TabBusyGuard guard, JobHandle job,
                                  std::uint64_t run_id, std::uint64_t result_index,
                                  base::OneshotSender<core::Result<FetchedPage>> done) {
  // Read before the reset below, as this count is the page's OFFSET.
  const std::uint64_t held = source.rows ? source.rows->size() : 0;
  // The task's own hold would force a copy of the list on append.
  source.rows.reset();
  core::Result<FetchedPage> result = co_await read_next_page(engine, source, job, run_id, result_index, held);
  // Success and failure both pass here, so the mark is given back either way, and before the
  // outcome goes out: whoever reacts to it finds this task's mark gone.
  release_tab_busy(guard);
  publish_tab_state(engine, source.conn, source.tab);
  engine->jobs->post(job.id(), reread_job_outcome(result ? core::Result<void>() : core::fail(result.error())));
  (void)done.send(std::move(result));
}

}  // namespace vesk::engine
