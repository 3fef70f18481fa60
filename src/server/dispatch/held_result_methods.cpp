/*
 * Answers six requests about the results a query run left held in the engine. held_result_method
 * picks the arm by method, and each arm first makes sure the named run is still its tab's current
 * one, except that export checks the path length before that. A page of rows and a single cell are
 * answered at once from engine state, fetchMore, countAll and export answer with the id of a job,
 * and a copy does its work on the blocking pool. Failures are converted to ErrorDto here and
 * travel back as the unexpected side of MethodResult.
 */
#include "server/dispatch/held_result_methods.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/text/unicode_text.h"
#include "engine/results/count_rows.h"
#include "engine/results/fetch_more.h"
#include "engine/results/held_result_source.h"
#include "engine/results/result_copy.h"
#include "engine/results/result_export.h"
#include "engine/results/result_pages.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/result_edit_scope.h"
#include "engine/runs/run_words.h"
#include "engine/runs/tab_sessions.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/family_frame.h"
#include "server/dispatch/request_limits.h"
#include "server/dispatch/special_cells.h"
#include "server/dispatch/task_await.h"
#include "server/params/result_params.h"
#include "server/wire/encode/one_key_replies.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/held_result_replies.h"
#include "server/wire/result_replies.h"
#include "server/wire/structure_replies.h"

namespace vesk::server {

namespace {

// Tested before the run is looked up, so an overlong path is refused even when the run is already
// superseded.
constexpr std::size_t max_path_chars = 4096;

// Shares its message constant with the engine; copy_error recognises the same failure by that
// text.
ErrorDto superseded() { return ErrorDto::make("superseded", std::string(engine::results_not_held_message)); }

// The engine picks both the kind and the wording; they are copied into strings the reply owns.
ErrorDto lookup_error(engine::ResultLookupFailure failure) {
  const engine::ResultLookupError error = engine::result_lookup_error(failure);
  return ErrorDto::make(std::string(error.kind), std::string(error.message));
}

// Only the latest run of a tab is readable: a newer run of the same tab
// makes every older reference superseded.
bool is_current_run(const engine::EngineState& engine, std::uint64_t conn, std::uint64_t tab, std::uint64_t run) {
  // Both tests are needed: the first rejects an older run, so a request for run 7 fails once the
  // tab is at run 8, and the second rejects a run that is still the tab's latest but is no longer
  // held.
  return engine::tab_session_results(engine, conn, tab) == run && engine::find_held_run(engine, run) != nullptr;
}

// No sort stays nullopt, and a direction other than Desc counts as ascending. A sort on column 3
// with Desc becomes the pair (3, Desc).
engine::ResultSort result_sort(const std::optional<params::ResultSortDto>& sort) {
  if (!sort) return std::nullopt;
  const auto dir = sort->dir == params::ResultSortDir::Desc ? engine::ResultSortDir::Desc : engine::ResultSortDir::Asc;
  return std::pair{std::uint64_t{sort->column}, dir};
}

// Keeps absent and empty apart: a text that was sent but is empty gives an engaged optional
// holding an empty string.
std::optional<std::string> text_of(const std::optional<params::Text>& text) {
  if (!text) return std::nullopt;
  return text->str();
}

// The no-longer-held error keeps its own reply kind.
ErrorDto copy_error(const core::VeskError& error) {
  // The match is on the message, so the engine has to report this case with exactly this constant
  // for the reply to get the superseded kind.
  if (error.message == engine::results_not_held_message) return superseded();
  return error_with_refused_kind(error);
}

// Reads one page and encodes it before returning, because the reply borrows the rows from the page
// instead of copying them.
MethodResult result_rows(const engine::EngineState& engine, const params::ResultRowsParams& p,
                         std::uint32_t dispatch_count) {
  // The page size always ends up between 1 and the bound. With dispatch_count 200, a limit of 500
  // gives 200 and a limit of 0 gives 1; a dispatch_count of 0 is raised to 1 first.
  const std::uint32_t bound = std::max<std::uint32_t>(dispatch_count, 1);
  const std::uint32_t size = p.limit == 0 ? 1 : std::min(p.limit, bound);
  if (!is_current_run(engine, p.conn, p.tab, p.run)) return std::unexpected(superseded());
  const engine::ResultSort sort = result_sort(p.sort);
  const std::optional<std::string> filter = text_of(p.filter);
  auto page = engine::held_result_rows(engine, p.run, p.index, p.offset, size, sort, filter);
  // Outside does not say whether the offset or a column was out of reach. Asking again for zero
  // rows from offset 0 takes the offset out of the question: if that succeeds, the answer is a
  // page with columns and totals but no rows, and if it is Outside again, the column is to blame.
  if (const auto* failure = std::get_if<engine::ResultLookupFailure>(&page);
      failure && *failure == engine::ResultLookupFailure::Outside) {
    page = engine::held_result_rows(engine, p.run, p.index, 0, 0, sort, filter);
    if (const auto* again = std::get_if<engine::ResultLookupFailure>(&page);
        again && *again == engine::ResultLookupFailure::Outside) {
      return std::unexpected(ErrorDto::refused("That column is not in the result"));
    }
  }
  // Catches failures other than Outside from either read, so the std::get below finds a page.
  if (const auto* failure = std::get_if<engine::ResultLookupFailure>(&page)) {
    return std::unexpected(lookup_error(*failure));
  }
  // Names and row ids are moved out of the page, but its rows stay where they are, so page has to
  // live until the reply text is written.
  engine::ResultPage& rows = std::get<engine::ResultPage>(page);
  ResultRowsResult out;
  out.columns.reserve(rows.columns.size());
  for (core::ResultColumn& column : rows.columns) {
    out.columns.push_back({std::move(column.name), std::move(column.type_name)});
  }
  out.special = special_cells(rows.rows.rows());
  // A result open for editing takes the page as its loaded rows.
  out.keys = engine::result_page_keys(engine, p.conn, p.tab, p.run, p.index, rows.rows.rows());
  // These are pointers to rows, not copies.
  out.rows = rows.rows.rows();
  out.row_ids = std::move(rows.row_ids);
  out.offset = rows.offset;
  out.total = rows.total;
  out.held = rows.held;
  out.capped = rows.capped;
  out.full_count = rows.full_count;
  // The rows' texts and, for each, about its id and key.
  std::size_t expected = 256;
  // An estimate of the reply's length: 100 rows of 50 characters each come to 256 + 100 * (50 +
  // 16) = 6856.
  for (const core::Row* row : out.rows) expected += row_text_size(*row) + 16;
  // Written here, while the page still holds the run's rows, and straight
  // as text: a page built as a value first costs about twice as much.
  return ReplyResult::written(to_reply_text(out, expected));
}

// The text stays optional up to the reply, so a cell without text is not turned into an empty
// string.
MethodResult result_cell(const engine::EngineState& engine, const params::ResultCellParams& p) {
  if (!is_current_run(engine, p.conn, p.tab, p.run)) return std::unexpected(superseded());
  auto cell = engine::held_result_cell_text(engine, p.run, p.index, p.row, p.column);
  // Each reason is mapped to the matching lookup failure, so this reply uses the same kinds and
  // words as a page of rows. OutOfRange leaves the switch and reaches the Outside return after it.
  if (auto* missing = std::get_if<engine::CellTextMissing>(&cell)) {
    switch (*missing) {
      case engine::CellTextMissing::NoRun:
        return std::unexpected(lookup_error(engine::ResultLookupFailure::NotHeld));
      case engine::CellTextMissing::NoResult:
        return std::unexpected(lookup_error(engine::ResultLookupFailure::NoRows));
      case engine::CellTextMissing::OutOfRange:
        break;
    }
    return std::unexpected(lookup_error(engine::ResultLookupFailure::Outside));
  }
  return to_reply_value(CellResult{std::move(std::get<std::optional<std::string>>(cell))});
}

// Serves fetchMore and countAll alike, whatever T their started jobs carry, since only the job id
// is read.
template <class T>
MethodResult job_started(core::Result<engine::StartedResultJob<T>> started) {
  if (!started) return std::unexpected(error_with_refused_kind(started.error()));
  // The job goes on without the request; its end reaches the front end as
  // job events.
  return to_reply_value(JobStartedResult{started->job_id});
}

// Takes both arguments by value so that its own frame owns them while it runs as a spawned task.
base::Async<MethodResult> export_request(engine::EngineContext engine, engine::ResultExportRequest request) {
  core::Result<std::uint64_t> job = co_await engine::export_result(std::move(engine), std::move(request));
  if (!job) co_return std::unexpected(error_with_refused_kind(job.error()));
  co_return to_reply_value(JobStartedResult{*job});
}

// The params are a reference into the caller's request; everything needed is copied into the
// engine request before the only co_await.
base::Async<MethodResult> export_result(engine::EngineContext engine, const params::ExportResultParams& p) {
  if (auto refused = check_max_chars("The path", p.path.view(), max_path_chars)) {
    co_return std::unexpected(ErrorDto::refused(std::move(*refused)));
  }
  if (!is_current_run(*engine, p.conn, p.tab, p.run)) co_return std::unexpected(superseded());
  engine::ResultExportRequest request;
  request.run = p.run;
  request.index = p.index;
  request.format = p.format;
  request.path = p.path.str();
  request.overwrite = p.overwrite.value_or(false);
  if (p.options) {
    const params::ExportOptionsDto& o = *p.options;
    // Counts code points, not bytes: a single letter that takes two bytes in UTF-8 passes, while
    // an empty text or two characters are refused. An absent delimiter skips the test.
    if (o.delimiter && base::count_code_points(o.delimiter->view()) != 1) {
      co_return std::unexpected(ErrorDto::refused("The delimiter must be one character"));
    }
    request.delimiter = text_of(o.delimiter);
    request.null_text = text_of(o.null_text);
    // Handed on as received, while the flags around it become false when absent.
    request.bom = o.bom;
    request.neutralize_formulas = o.neutralize_formulas.value_or(false);
    request.all_rows = o.all_rows.value_or(false);
    request.table = text_of(o.table);
    request.filter = text_of(o.filter);
    request.sort = result_sort(o.sort);
  }
  co_return co_await spawn_and_await(export_request(std::move(engine), std::move(request)));
}

base::Async<MethodResult> copy_result(engine::EngineContext engine, const params::CopyResultParams& p) {
  if (!is_current_run(*engine, p.conn, p.tab, p.run)) co_return std::unexpected(superseded());
  engine::ResultCopyRequest request;
  request.run = p.run;
  request.index = p.index;
  request.format = p.format;
  request.sort = result_sort(p.sort);
  request.filter = text_of(p.filter);
  if (p.rows) {
    std::vector<engine::ResultRowRange> ranges;
    ranges.reserve(p.rows->size());
    // Ranges keep the order they were sent in, and overlapping ones stay separate.
    for (const params::ResultRowRangeDto& range : *p.rows) ranges.push_back({range.from, range.to});
    request.rows = std::move(ranges);
  }
  if (p.columns) request.columns.assign(p.columns->begin(), p.columns->end());
  request.cell = p.cell.value_or(false);
  // The call owns the engine context and the request because it runs on a pool thread, where p
  // must not be relied on. The reply value is built there too.
  auto call = [engine = std::move(engine), request = std::move(request)]() -> MethodResult {
    core::Result<engine::ResultCopy> copied = engine::copy_result_rows(*engine, request);
    if (!copied) return std::unexpected(copy_error(copied.error()));
    return to_reply_value(CopyResultResult{std::move(copied->text), copied->rows, copied->partial});
  };
  co_return co_await run_blocking_and_await(std::move(call), "The rows could not be copied");
}

}  // namespace

// Has to list the same methods as the switch in held_result_method; one listed only here would be
// answered with method_not_in_build.
bool answers_held_result_method(Method method) {
  switch (method) {
    case Method::resultRows:
    case Method::resultCell:
    case Method::fetchMore:
    case Method::countAll:
    case Method::exportResult:
    case Method::copyResult:
      return true;
    default:
      return false;
  }
}

// The request is taken by value, so the params references given to the arms stay valid while this
// coroutine awaits them.
base::Async<MethodResult> held_result_method(UiRequest request, engine::EngineContext engine,
                                             std::uint32_t dispatch_count) {
  switch (request.method()) {
    case Method::resultRows:
      co_return result_rows(*engine, request.params<params::ResultRowsParams>(), dispatch_count);
    case Method::resultCell:
      co_return result_cell(*engine, request.params<params::ResultCellParams>());
    case Method::fetchMore:
    case Method::countAll: {
      // Both methods carry the same params, so the run check is shared and the method is looked at
      // again only to choose the job.
      const auto& p = request.params<params::ResultRefParams>();
      if (!is_current_run(*engine, p.conn, p.tab, p.run)) co_return std::unexpected(superseded());
      if (request.method() == Method::fetchMore) co_return job_started(engine::fetch_more_rows(engine, p.run, p.index));
      co_return job_started(engine::count_result_rows(engine, p.run, p.index));
    }
    case Method::exportResult:
      co_return co_await export_result(std::move(engine), request.params<params::ExportResultParams>());
    case Method::copyResult:
      co_return co_await copy_result(std::move(engine), request.params<params::CopyResultParams>());
    default:
      co_return method_not_in_build(request.method());
  }
}

}  // namespace vesk::server
