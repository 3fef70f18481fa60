#pragma once
// Find in database as a job: a search of one open connection's tables,
// run by the database core, its findings made into hits that stay small,
// applied to the kept search and broadcast. One search runs per connection:
// starting another stops it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "core/transfer/search/database_search.h"
#include "engine/search/search_registry.h"
#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"

namespace vesk::engine {

struct DatabaseSearchSettings {
  std::string text;
  bool include_views = false;
  std::uint64_t max_tables = 100;  // the most tables searched
  std::uint64_t match_cap = 20;    // the most tables with matches
};

// The search id, which is also its job's id.
core::Result<std::uint64_t> start_database_search(const EngineContext& engine, std::uint64_t handle,
                                                  DatabaseSearchSettings settings);

// The search task: ends the job, then the search.
base::Async<void> run_database_search(EngineContext engine, JobHandle job, std::string connection_id,
                                      std::uint64_t handle, DatabaseSearchSettings settings);

// Whether a search job with that id was found and stopped.
bool cancel_search_job(const EngineState& engine, std::uint64_t job_id);

std::optional<KeptSearch> search_result_lookup(const EngineState& engine, std::uint64_t search_id);

// Unreadable tables in a row that stop a search.
inline constexpr std::uint32_t max_unreadable_in_a_row = 5;
// Columns of a hit shown, from the first.
inline constexpr std::size_t max_hit_columns = 12;

// What the core's stream of one search becomes: progress reports, hits and
// failures applied to the kept search. Fed one event at a time by the
// search task, which then asks it for the ending.
class SearchStreamReader {
 public:
  SearchStreamReader(SearchRegistry& searches, JobRegistry& jobs, std::uint64_t search_id, std::string text,
                     std::uint64_t max_tables, std::function<void()> stop_core);

  void on_event(core::SearchEvent event);
  // The job's outcome and the ended event, from the core's answer.
  struct Ending {
    JobOutcome job;
    search_event::Ended ended;
  };
  Ending finish(const core::Result<core::SearchSummary>& summary);

 private:
  void report_progress();
  void on_failed(core::SearchEvent::Failed failed);

  SearchRegistry& searches_;
  JobRegistry& jobs_;
  std::uint64_t search_id_;
  std::string text_;
  std::string low_text_;
  std::uint64_t max_tables_;
  std::function<void()> stop_core_;
  std::optional<search_event::Table> pending_;
  std::optional<std::chrono::steady_clock::time_point> last_report_;
  std::uint64_t tables_failed_ = 0;
  std::uint32_t unreadable_in_a_row_ = 0;
  std::optional<core::VeskError> stop_reason_;
  bool past_table_limit_ = false;
};

}  // namespace vesk::engine
