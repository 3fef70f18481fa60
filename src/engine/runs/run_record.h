#pragma once
// One run of a tab's SQL (or an agent's script) and the results it leaves.
// Shared by the run task, the held-runs registry and every reader; a reader
// that holds the record, or a result's row list, keeps it alive.
//
// Three mutexes, each taken alone and held only for field work: the first
// guards `RunControl`, the second the view cache and the full counts, the
// third the history id. The held-runs registry's lock is released before
// any of them is taken.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/async.h"
#include "base/async/watch.h"
#include "core/engine/engine_kind.h"
#include "core/engine/statement_outcome.h"
#include "core/error/vesk_error.h"
#include "core/sql/script_statement.h"
#include "engine/runs/tab_session.h"

namespace vesk::engine {

// A statement's rows as the run holds them: fixed once made, so a reader
// that took the handle reads without a lock.
using HeldRows = std::vector<core::Row>;
using SharedRows = std::shared_ptr<const HeldRows>;

struct RowsResult {
  std::vector<core::ResultColumn> columns;
  SharedRows rows;
  bool capped = false;  // the statement returned more rows than are held
  // The run session's text settings as the rows were read; none when
  // unknown (then no edit of the result can name its rows).
  std::optional<core::ResultTextSettings> text_settings;
};
struct ChangedResult {
  std::string command;
  std::uint64_t affected = 0;
};
struct DoneResult {
  std::string command;
};
struct SkippedResult {
  std::uint8_t reason = 0;
};

// Wire kinds "rows", "changed", "done", "error", "skipped".
using StatementOutcome = std::variant<RowsResult, ChangedResult, DoneResult, core::VeskError, SkippedResult>;

// Where an error sits in its line, in characters and in UTF-16 code units.
struct ErrorLocation {
  std::uint32_t column = 0;
  std::uint32_t length = 1;
  std::uint32_t column_utf16 = 0;
  std::uint32_t length_utf16 = 1;
};

// One entry of a run's results: a statement, or one result set of it.
struct StatementResult {
  StatementOutcome outcome;
  std::uint64_t statement = 0;  // index in the run's statements
  std::uint64_t set = 1;        // result set within the statement, from 1
  std::uint64_t elapsed_ms = 0;
  std::uint32_t start_line = 1;
  std::optional<ErrorLocation> error_location;

  const RowsResult* rows() const { return std::get_if<RowsResult>(&outcome); }
};

// A rows entry of a run: what pages, sorts, counts and exports read.
struct HeldResult {
  std::vector<core::ResultColumn> columns;
  SharedRows rows;
  bool capped = false;
  std::uint64_t statement = 0;
  std::uint64_t set = 1;
  std::uint64_t elapsed_ms = 0;
  std::uint32_t start_line = 1;
};

// How the run ended, from the core's final reply.
struct RunEnd {
  std::optional<std::uint64_t> stopped_at;
  std::uint64_t total_ms = 0;
  bool cancelled = false;
};

// The changing part of a run; a run without `summary` is still running.
struct RunControl {
  std::optional<std::uint64_t> timed_out;  // the limit that was exceeded, set once
  // Why the run failed before any statement of it reached the database (its
  // session could not be opened, the database worker stopped), when it did.
  std::optional<core::VeskError> failure;
  std::optional<RunEnd> summary;
  std::vector<StatementResult> outcomes;
  std::vector<core::ResultSet> pending_extras;
  std::vector<std::string> warnings;
  std::vector<std::string> log;
  std::optional<TabTransaction> tab_state;
  bool changed_data = false;
  bool changed_catalog = false;
  bool halted = false;
};

enum class ResultSortDir : std::uint8_t { Asc, Desc };

// The one cached sorted and filtered order of one result of the run.
struct ResultView {
  std::uint64_t result_index = 0;
  std::optional<std::pair<std::uint64_t, ResultSortDir>> sort;
  std::string filter;
  std::uint64_t row_count = 0;
  std::shared_ptr<const std::vector<std::uint64_t>> order;
};

struct RunRecord {
  std::uint64_t job_id = 0;
  std::string sql;
  std::string run_sql;
  std::vector<core::ScriptStatement> statements;
  std::int64_t started_at_ms = 0;
  core::SqlDialect dialect = core::SqlDialect::Postgres;

  // Fired (its number raised) when the run ends or is stopped.
  base::WatchSender<std::uint64_t> cancel = base::watch_channel<std::uint64_t>(0).first;

  mutable std::mutex control_mutex;
  RunControl control;

  mutable std::mutex view_mutex;
  std::optional<ResultView> view;
  std::map<std::uint64_t, std::uint64_t> full_counts;

  mutable std::mutex history_mutex;
  std::optional<std::int64_t> history_id;
};

using SharedRun = std::shared_ptr<RunRecord>;

SharedRun run_record_new(std::uint64_t job_id, std::string sql, std::string run_sql,
                         std::vector<core::ScriptStatement> statements, core::SqlDialect dialect);

// Marks the run halted, then fires its stop signal.
void run_control_cancel(RunRecord& run);
bool run_control_timed_out(const RunRecord& run);
// Keeps the first limit when called again.
void mark_timed_out(RunRecord& run, std::uint64_t seconds);
bool run_changed_catalog(const RunRecord& run);
bool run_has_ended(const RunRecord& run);

// The rows the run left (held rows of rows results plus affected rows of
// changes, saturating) with its start time; none while it runs.
std::optional<std::pair<std::uint64_t, std::int64_t>> run_rows_held(const RunRecord& run);

// The rows of the entry at `index` when it is a rows result.
std::optional<SharedRows> held_result_at(const RunRecord& run, std::uint64_t index);
// A copy of the entry at `index` (its rows shared).
std::optional<StatementResult> run_result_set_at(const RunRecord& run, std::uint64_t index);

// Completes when the run's stop signal fires after the call, or when the
// signal is gone; a signal fired before the call does not count.
base::Async<void> wait_run_results_changed(SharedRun run);

// Milliseconds since the Unix epoch of a wall-clock reading: 0 before the
// epoch, saturating at the i64 maximum.
std::int64_t unix_millis_saturating(std::chrono::system_clock::time_point now);

}  // namespace vesk::engine
