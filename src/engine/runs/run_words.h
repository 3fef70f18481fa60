#pragma once
// The words the owner reads about a run: each result's header (message,
// footer, the lines of an error), the run's summary, the "summary" and
// "warning" job payloads, the run snapshot, and a few read-outs of a held
// run. The JSON forms keep the wire's key order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/value.h"
#include "core/engine/engine_kind.h"
#include "core/engine/statement_outcome.h"
#include "engine/runs/run_record.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

class JobRegistry;

struct ErrorHeader {
  std::string kind;  // the error kind's wire word
  std::string message;
  std::string primary;
  std::optional<std::string> secondary;
  bool monospace = false;  // the primary line is the database's own message
  std::optional<std::string> hint;
  std::optional<std::string> detail;
  std::optional<std::uint32_t> line;
  std::optional<ErrorLocation> location;

  friend bool operator==(const ErrorHeader&, const ErrorHeader&) = default;
};

struct StatementHeader {
  std::uint64_t index = 0;  // the entry's position in the run's results
  std::uint64_t statement = 0;
  std::uint64_t set = 1;
  std::uint32_t start_line = 1;
  std::uint32_t end_line = 1;
  std::string_view kind;  // "rows", "changed", "done", "error", "skipped"
  std::vector<core::ResultColumn> columns;
  std::uint64_t row_count = 0;
  bool capped = false;
  std::uint64_t elapsed_ms = 0;
  std::string message;
  std::string footer;
  std::optional<std::string> command;
  std::optional<std::uint64_t> affected;
  std::optional<ErrorHeader> error;
  std::optional<std::string> skipped;  // "earlierError", "stopped", "tooLarge"
  std::optional<std::string> empty_table;

  friend bool operator==(const StatementHeader&, const StatementHeader&) = default;
};

struct RunSummaryValues {
  std::uint64_t total_ms = 0;
  std::int64_t ran_at = 0;
  std::optional<std::uint64_t> stopped_at;
  bool cancelled = false;
  bool timed_out = false;
  std::optional<std::uint64_t> timeout_secs;
  std::uint64_t statements_ran = 0;
  std::string footer;
  std::string finished;
  std::optional<std::uint32_t> stopped_at_line;
  std::optional<std::uint64_t> selected;
  bool changes_catalog = false;

  friend bool operator==(const RunSummaryValues&, const RunSummaryValues&) = default;
};

struct RunSnapshot {
  std::string run_sql;
  std::int64_t started_at_ms = 0;
  std::uint64_t job_id = 0;
  std::uint64_t statement_count = 0;
  std::vector<StatementHeader> results;
  std::vector<std::string> warnings;
  std::vector<std::string> log;
  std::optional<RunSummaryValues> summary;  // none while the run goes on
  std::optional<TabTransaction> tab_state;
  bool halted = false;
};

// "earlierError", "stopped", "tooLarge" for the core's skip reasons 0, 1, 2.
std::string_view skip_reason_word(std::uint8_t reason);

StatementHeader statement_header(const RunRecord& run, std::optional<std::uint64_t> timed_out, std::uint64_t position,
                                 const StatementResult& entry);
RunSummaryValues run_summary_text(const RunRecord& run, const RunControl& control, const RunEnd& end);

// Stores `end` (none: 0 ms, not stopped, not cancelled) as the run's
// summary and gives the "summary" payload with the status word.
base::json::Value run_summary_payload(RunRecord& run, std::optional<RunEnd> end, std::string_view status);
RunSnapshot run_outcome_snapshot(const RunRecord& run);
// None past the end or for a result without rows.
std::optional<std::vector<core::ResultColumn>> result_columns_at(const RunRecord& run, std::uint64_t position);

enum class CellTextMissing : std::uint8_t { NoRun, NoResult, OutOfRange };
// The cell's text (none for NULL), or why there is none.
std::variant<std::optional<std::string>, CellTextMissing> held_result_cell_text(const EngineState& engine,
                                                                               std::uint64_t job_id,
                                                                               std::uint64_t position,
                                                                               std::uint64_t row, std::uint64_t column);

// "59 seconds", "1 minute", "2 days 3 hours".
std::string format_duration(std::uint64_t seconds);

// Appends the warning to the run and gives its "warning" payload.
base::json::Value add_run_warning(RunRecord& run, std::string text);
// The closed-session notice as the run's warning, posted to its job (the
// registry's lock first, then the run's).
void post_session_closed_warning(JobRegistry& jobs, RunRecord& run);

// The one table named after the statement's top-level FROM, if exactly one.
std::optional<std::string> single_from_table(std::string_view text, core::SqlDialect dialect);

// The JSON forms, keys in wire order.
base::json::Value statement_header_json(const StatementHeader& header);
base::json::Value run_summary_json(const RunSummaryValues& summary);
base::json::Value tab_transaction_json(const TabTransaction& state);

}  // namespace vesk::engine
