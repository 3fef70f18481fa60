#pragma once
// Loading the next rows of a capped held result: the result's statement
// runs again on its tab under LIMIT and OFFSET, and the rows that come back
// are appended to the held rows, up to 100,000 rows per result.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "base/async/oneshot.h"
#include "core/error/vesk_error.h"
#include "engine/results/held_result_source.h"
#include "engine/runs/tab_busy_guard.h"
#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"

namespace vesk::engine {

inline constexpr std::uint64_t fetch_page_rows = 10'000;
inline constexpr std::uint64_t max_result_rows = 100'000;

struct FetchedPage {
  std::uint64_t loaded = 0;  // rows held after the append
  std::uint64_t added = 0;
  bool capped = false;    // the page came back full
  bool at_limit = false;  // full, and the result now holds the most it keeps
};

// A background job that was started, and where its end result arrives
// (dropping the receiver is fine: the job posts its outcome anyway).
template <class T>
struct StartedResultJob {
  std::uint64_t job_id = 0;
  base::OneshotReceiver<core::Result<T>> result;
};

// "SELECT * FROM (\n<sql>\n) AS vesk_page LIMIT <limit> OFFSET <offset>".
std::string page_sql(std::string_view sql, std::uint64_t limit, std::uint64_t offset);

// Checks that more rows can be read, takes the tab's busy mark and starts
// the "fetchMore" job.
core::Result<StartedResultJob<FetchedPage>> fetch_more_rows(EngineContext engine, std::uint64_t run_id,
                                                            std::uint64_t result_index);

core::Result<StartedResultJob<FetchedPage>> start_fetch_more_job(EngineContext engine, HeldResultSource source,
                                                                 TabBusyGuard guard, std::uint64_t run_id,
                                                                 std::uint64_t result_index);

// The page task; nobody awaits it.
base::Async<void> fetch_next_page(EngineContext engine, HeldResultSource source, TabBusyGuard guard, JobHandle job,
                                  std::uint64_t run_id, std::uint64_t result_index,
                                  base::OneshotSender<core::Result<FetchedPage>> done);

}  // namespace vesk::engine
