/*
 * Turns a run's recorded outcomes into the text, JSON payloads and snapshots that describe it.
 * statement_header and run_summary_text decide the wording and fill plain value structs; the JSON
 * functions only convert those structs, so a snapshot and a payload say the same thing. Neither of
 * the two takes a lock: run_summary_payload and run_outcome_snapshot hold control_mutex around
 * them. Functions that lock the run themselves must be called without that mutex held.
 */
#include "engine/runs/run_words.h"

#include <algorithm>
#include <mutex>

#include "core/error/error_kind.h"
#include "core/run/run_event.h"
#include "core/sql/statement_effects.h"
#include "engine/runs/count_text.h"
#include "engine/runs/held_runs.h"
#include "engine/store/job_registry.h"

namespace vesk::engine {

namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

constexpr std::string_view dot = " \u00b7 ";

// An absent value becomes a JSON null, so the key is still present in the object.
template <class T>
Value optional_value(const std::optional<T>& value) {
  return value ? Value(*value) : Value(nullptr);
}

// The order of the branches decides whose words lead. Cancelled and OutcomeUnknown come before the
// server check, so server text attached to such an error never becomes the primary line. timed_out
// is the limit in seconds and matters only for a cancelled error, where it tells a timeout from a
// stop.
ErrorHeader error_header(const core::VeskError& error, std::optional<std::uint64_t> timed_out,
                         std::optional<ErrorLocation> location) {
  using core::ErrorKind;
  ErrorHeader header;
  header.kind = std::string(core::wire_name(error.kind));
  header.message = error.message;
  if (error.kind == ErrorKind::Cancelled) {
    if (timed_out) {
      header.primary = "Stopped by the query timeout after " + count_words(*timed_out, "second") + ".";
      header.secondary = "Change the timeout in Settings > Editor.";
    } else {
      header.primary = "Stopped.";
      header.secondary = "The statement was cancelled on the server.";
    }
  } else if (error.kind == ErrorKind::OutcomeUnknown) {
    header.primary = error.message;
    header.secondary =
        "The connection dropped before the server confirmed it. Check the data before you run it again.";
  } else if (error.server) {
    header.primary = *error.server;
    // The secondary line is filled only when it differs, so the same sentence is not shown twice.
    if (error.message != *error.server) header.secondary = error.message;
    header.monospace = true;
  } else {
    header.primary = error.message;
    // For these four kinds the detail also serves as the visible second line; for other kinds in
    // this branch it is left to the detail field alone.
    if (error.kind == ErrorKind::Unreachable || error.kind == ErrorKind::Tls || error.kind == ErrorKind::ReadOnly ||
        error.kind == ErrorKind::Lost) {
      header.secondary = error.detail;
    }
  }
  header.hint = error.hint;
  // A cancelled error keeps its hint and line, but its detail is left out because the fixed
  // sentences above already explain it.
  if (error.kind != ErrorKind::Cancelled) header.detail = error.detail;
  header.line = error.line;
  header.location = location;
  return header;
}

Value column_json(const core::ResultColumn& column) {
  Object object{{"name", Value(column.name)}, {"typeName", Value(column.type_name)}};
  // A column without a source has no "origin" key at all, unlike the optional fields elsewhere,
  // which are written as null.
  if (column.source) {
    object.set("origin", Value(Object{{"schema", Value(column.source->schema)},
                                      {"table", Value(column.source->table)},
                                      {"column", Value(column.source->column)},
                                      {"view", Value(column.read_only_source)}}));
  }
  return Value(std::move(object));
}

Value error_json(const ErrorHeader& error) {
  // The four position fields come from one location, so they are all set or all null. "line" is
  // separate and can be present without them.
  const auto& at = error.location;
  return Value(Object{{"kind", Value(error.kind)},
                      {"message", Value(error.message)},
                      {"primary", Value(error.primary)},
                      {"secondary", optional_value(error.secondary)},
                      {"monospace", Value(error.monospace)},
                      {"hint", optional_value(error.hint)},
                      {"detail", optional_value(error.detail)},
                      {"line", optional_value(error.line)},
                      {"column", at ? Value(at->column) : Value(nullptr)},
                      {"length", at ? Value(at->length) : Value(nullptr)},
                      {"columnUtf16", at ? Value(at->column_utf16) : Value(nullptr)},
                      {"lengthUtf16", at ? Value(at->length_utf16) : Value(nullptr)}});
}

// The array is indexed by the variant's alternative, so its order must match the order of the
// types in StatementOutcome. Reordering or adding an alternative there means changing this list
// too; a sixth one would index past its end.
std::string_view outcome_kind_word(const StatementOutcome& outcome) {
  static constexpr std::string_view words[] = {"rows", "changed", "done", "error", "skipped"};
  return words[outcome.index()];
}

}  // namespace

std::string_view skip_reason_word(std::uint8_t reason) {
  switch (reason) {
    case 0:
      return "earlierError";
    case 1:
      return "stopped";
    // Every value other than 0 and 1 ends up here, not just 2.
    default:
      return "tooLarge";
  }
}

// No table or more than one gives none. A WHERE clause makes no difference here, unlike in the
// empty-table check of statement_header.
std::optional<std::string> single_from_table(std::string_view text, core::SqlDialect dialect) {
  core::FromTablesAndWhere found = core::from_tables_and_where(text, dialect);
  if (found.tables.size() != 1) return std::nullopt;
  return std::move(found.tables.front());
}

StatementHeader statement_header(const RunRecord& run, std::optional<std::uint64_t> timed_out, std::uint64_t position,
                                 const StatementResult& entry) {
  StatementHeader header;
  header.index = position;
  header.statement = entry.statement;
  header.set = entry.set;
  header.start_line = entry.start_line;
  header.end_line = entry.start_line;
  // An entry whose statement index is out of range still gets a header; it then has a one-line
  // range and no empty_table.
  const core::ScriptStatement* statement =
      entry.statement < run.statements.size() ? &run.statements[entry.statement] : nullptr;
  if (statement && statement->start_line == entry.start_line) header.end_line = statement->end_line;
  header.kind = outcome_kind_word(entry.outcome);
  header.elapsed_ms = entry.elapsed_ms;
  const std::string elapsed = std::to_string(entry.elapsed_ms) + " ms";

  if (const auto* rows = std::get_if<RowsResult>(&entry.outcome)) {
    // A missing row list counts as zero rows.
    const std::uint64_t count = rows->rows ? rows->rows->size() : 0;
    header.columns = rows->columns;
    header.row_count = count;
    header.capped = rows->capped;
    // The count is of rows held, not of rows the query could give, hence the plus sign: 500 held
    // rows read "500+ rows". The footer then names the cut instead of the time, which stays
    // available in elapsed_ms.
    if (rows->capped) {
      header.message = format_thousands(count) + "+ rows";
      header.footer = header.message + std::string(dot) + "showing the first " + format_thousands(count);
    } else {
      header.message = count_words(count, "row");
      header.footer = header.message + std::string(dot) + elapsed;
    }
    // The statement is parsed again only for an empty result. The table is named only when it is
    // the single one and the statement has a WHERE, so an unfiltered read of an empty table leaves
    // empty_table unset.
    if (count == 0 && statement) {
      core::FromTablesAndWhere found = core::from_tables_and_where(statement->text, run.dialect);
      if (found.tables.size() == 1 && found.has_where) header.empty_table = std::move(found.tables.front());
    }
  } else if (const auto* changed = std::get_if<ChangedResult>(&entry.outcome)) {
    header.command = changed->command;
    header.affected = changed->affected;
    header.message = changed->command + ", " + count_words(changed->affected, "row") + " affected";
    header.footer = header.message + std::string(dot) + elapsed;
  } else if (const auto* done = std::get_if<DoneResult>(&entry.outcome)) {
    header.command = done->command;
    header.message = done->command;
    header.footer = done->command + std::string(dot) + elapsed;
  } else if (const auto* skipped = std::get_if<SkippedResult>(&entry.outcome)) {
    header.skipped = std::string(skip_reason_word(skipped->reason));
    // A read whose rows did not fit in memory did run; it only kept nothing.
    const bool ran = skipped->reason == static_cast<std::uint8_t>(core::SkipReason::TooLarge);
    header.message = ran ? "The result was too large to keep" : "Not run";
    header.footer = header.message;
  } else {
    // The error is the one alternative left at this point. A new alternative without its own
    // branch above would make std::get throw.
    const auto& error = std::get<core::VeskError>(entry.outcome);
    header.error = error_header(error, timed_out, entry.error_location);
    header.message = header.error->primary;
    header.footer = header.error->primary;
  }
  return header;
}

// Reads the control without locking, so the caller must hold the run's control_mutex.
RunSummaryValues run_summary_text(const RunRecord& run, const RunControl& control, const RunEnd& end) {
  RunSummaryValues summary;
  const auto& results = control.outcomes;
  summary.statements_ran = static_cast<std::uint64_t>(std::ranges::count_if(results, [](const StatementResult& r) {
    // Each result set has its own entry, so only set 1 is counted: a statement that gave sets 1, 2
    // and 3 adds one, not three.
    return r.set == 1 && !std::holds_alternative<SkippedResult>(r.outcome);
  }));
  const std::string ran = count_words(summary.statements_ran, "statement") + " ran";
  // The footer's "Stopped" comes from the run's end, while the line in `finished` comes from the
  // first error among the results. A cancelled run with no error entry therefore has the first and
  // not the second.
  const bool stopped = end.stopped_at.has_value() || end.cancelled;
  summary.footer = (stopped ? "Stopped" + std::string(dot) : std::string()) + ran + std::string(dot) +
                   std::to_string(end.total_ms) + " ms";

  std::optional<std::uint64_t> first_error;
  std::optional<std::uint64_t> last_rows;
  // One pass keeps the earliest error and the latest row result.
  for (std::uint64_t i = 0; i < results.size(); ++i) {
    if (!first_error && std::holds_alternative<core::VeskError>(results[i].outcome)) first_error = i;
    if (std::holds_alternative<RowsResult>(results[i].outcome)) last_rows = i;
  }
  if (first_error) {
    const StatementResult& entry = results[*first_error];
    // The error's own line wins over the statement's first line: a statement starting at 10 with
    // an error at 12 gives 12.
    summary.stopped_at_line = std::get<core::VeskError>(entry.outcome).line.value_or(entry.start_line);
  }
  summary.finished = (summary.stopped_at_line ? "Stopped at line " + std::to_string(*summary.stopped_at_line) + ". "
                                              : std::string()) +
                     "Finished in " + std::to_string(end.total_ms) + " ms, " + ran + ".";
  // The selected position is the first error, else the last result with rows, else the first
  // entry. Outcomes of changed, rows, rows, done select 2; an error at position 1 would select 1.
  // An empty list selects nothing.
  if (first_error) {
    summary.selected = first_error;
  } else if (last_rows) {
    summary.selected = last_rows;
  } else if (!results.empty()) {
    summary.selected = 0;
  }
  summary.total_ms = end.total_ms;
  summary.ran_at = run.started_at_ms;
  summary.stopped_at = end.stopped_at;
  summary.cancelled = end.cancelled;
  summary.timed_out = control.timed_out.has_value();
  summary.timeout_secs = control.timed_out;
  summary.changes_catalog = control.changed_catalog;
  return summary;
}

// Carries the row count but no row values; a single cell's text is read through
// held_result_cell_text.
Value statement_header_json(const StatementHeader& header) {
  Array columns;
  columns.reserve(header.columns.size());
  for (const core::ResultColumn& column : header.columns) columns.push_back(column_json(column));
  return Value(Object{{"index", Value(header.index)},
                      {"statement", Value(header.statement)},
                      {"set", Value(header.set)},
                      {"startLine", Value(header.start_line)},
                      {"endLine", Value(header.end_line)},
                      {"kind", Value(header.kind)},
                      {"columns", Value(std::move(columns))},
                      {"rowCount", Value(header.row_count)},
                      {"capped", Value(header.capped)},
                      {"elapsedMs", Value(header.elapsed_ms)},
                      {"message", Value(header.message)},
                      {"footer", Value(header.footer)},
                      {"command", optional_value(header.command)},
                      {"affected", optional_value(header.affected)},
                      {"error", header.error ? error_json(*header.error) : Value(nullptr)},
                      {"skipped", optional_value(header.skipped)},
                      {"emptyTable", optional_value(header.empty_table)}});
}

Value run_summary_json(const RunSummaryValues& summary) {
  return Value(Object{{"totalMs", Value(summary.total_ms)},
                      {"ranAt", Value(summary.ran_at)},
                      {"stoppedAt", optional_value(summary.stopped_at)},
                      {"cancelled", Value(summary.cancelled)},
                      {"timedOut", Value(summary.timed_out)},
                      {"timeoutSecs", optional_value(summary.timeout_secs)},
                      {"statementsRan", Value(summary.statements_ran)},
                      {"footer", Value(summary.footer)},
                      {"finished", Value(summary.finished)},
                      {"stoppedAtLine", optional_value(summary.stopped_at_line)},
                      {"selected", optional_value(summary.selected)},
                      {"changesCatalog", Value(summary.changes_catalog)}});
}

Value tab_transaction_json(const TabTransaction& state) {
  return Value(Object{{"state", Value(transaction_state_word(state.state))},
                      {"pendingStatements", Value(state.pending_statements)},
                      {"sessionOpen", Value(state.session_open)},
                      {"notice", optional_value(state.notice)}});
}

// Storing the end and building the payload happen under one lock, so the payload matches what was
// stored. From then on run_outcome_snapshot includes a summary too. A second call replaces the
// stored end.
Value run_summary_payload(RunRecord& run, std::optional<RunEnd> end, std::string_view status) {
  std::lock_guard guard(run.control_mutex);
  RunControl& control = run.control;
  control.summary = end.value_or(RunEnd{});
  Object payload{{"type", Value("summary")},
                 {"outcome", Value(status)},
                 {"summary", run_summary_json(run_summary_text(run, control, *control.summary))}};
  payload.set("transaction", control.tab_state ? tab_transaction_json(*control.tab_state) : Value(nullptr));
  return Value(std::move(payload));
}

// The lock is held for the whole copy, so results, warnings, log and summary belong to the same
// moment. Headers are built anew on each call, which includes parsing the statement of an empty
// result, so the cost grows with the number of outcomes.
RunSnapshot run_outcome_snapshot(const RunRecord& run) {
  std::lock_guard guard(run.control_mutex);
  const RunControl& control = run.control;
  RunSnapshot snapshot;
  snapshot.run_sql = run.run_sql;
  snapshot.started_at_ms = run.started_at_ms;
  snapshot.job_id = run.job_id;
  // This counts the script's statements, which can differ from the number of results, since one
  // statement may have several sets.
  snapshot.statement_count = run.statements.size();
  snapshot.results.reserve(control.outcomes.size());
  for (std::uint64_t i = 0; i < control.outcomes.size(); ++i) {
    snapshot.results.push_back(statement_header(run, control.timed_out, i, control.outcomes[i]));
  }
  snapshot.warnings = control.warnings;
  snapshot.log = control.log;
  if (control.summary) snapshot.summary = run_summary_text(run, control, *control.summary);
  snapshot.tab_state = control.tab_state;
  snapshot.halted = control.halted;
  return snapshot;
}

// The position is the same one that StatementHeader carries as index. The columns are copied under
// the lock, so the caller may keep them while the run goes on. A result with columns but zero rows
// still gives its columns.
std::optional<std::vector<core::ResultColumn>> result_columns_at(const RunRecord& run, std::uint64_t position) {
  std::lock_guard guard(run.control_mutex);
  if (position >= run.control.outcomes.size()) return std::nullopt;
  const RowsResult* rows = run.control.outcomes[position].rows();
  if (!rows) return std::nullopt;
  return rows->columns;
}

std::variant<std::optional<std::string>, CellTextMissing> held_result_cell_text(const EngineState& engine,
                                                                               std::uint64_t job_id,
                                                                               std::uint64_t position,
                                                                               std::uint64_t row, std::uint64_t column) {
  SharedRun run = find_held_run(engine, job_id);
  if (!run) return CellTextMissing::NoRun;
  // The local handle keeps the row list alive while the cell is read. Both an absent result and a
  // null list count as NoResult.
  std::optional<SharedRows> rows = held_result_at(*run, position);
  if (!rows || !*rows) return CellTextMissing::NoResult;
  const HeldRows& held = **rows;
  // The row is checked first, so held[row] is evaluated only when it exists.
  if (row >= held.size() || column >= held[row].size()) return CellTextMissing::OutOfRange;
  // A NULL cell is returned as an empty optional, which the caller must tell apart from a
  // CellTextMissing value.
  return held[row][column];
}

// Values are rounded down to one unit, and only days get a second one: 90 gives "1 minute", 7199
// gives "1 hour" and 183600 gives "2 days 3 hours".
std::string format_duration(std::uint64_t seconds) {
  auto words = [](std::uint64_t n, std::string_view unit) {
    return std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
  };
  if (seconds < 60) return words(seconds, "second");
  if (seconds < 3600) return words(seconds / 60, "minute");
  if (seconds < 86400) return words(seconds / 3600, "hour");
  std::string text = words(seconds / 86400, "day");
  const std::uint64_t rest = seconds % 86400;
  // A remainder under an hour is dropped, so 89999 reads "1 day" and 90000 reads "1 day 1 hour".
  if (rest >= 3600) text += " " + words(rest / 3600, "hour");
  return text;
}

// Only stores the warning and builds its payload; posting it is up to the caller. The stored copy
// is what later snapshots list.
Value add_run_warning(RunRecord& run, std::string text) {
  // Built before the push below, which moves the text away.
  Value payload(Object{{"type", Value("warning")}, {"message", Value(text)}});
  std::lock_guard guard(run.control_mutex);
  run.control.warnings.push_back(std::move(text));
  return payload;
}

// The warning is added while the arguments are evaluated, so the run's lock has been released
// again by the time job_push_payload runs. The push's result is ignored: the warning stays in the
// run either way.
void post_session_closed_warning(JobRegistry& jobs, RunRecord& run) {
  (void)job_push_payload(jobs, run.job_id, add_run_warning(run, std::string(closed_session_notice)));
}

}  // namespace vesk::engine
