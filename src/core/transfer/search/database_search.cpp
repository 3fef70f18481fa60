/*
 * Takes the tables from the caller or reads them itself, filters them, and then fetches matching
 * rows in groups while reporting table by table. Errors before the loop end the search as its
 * result. Inside the loop a failed table becomes an event, and the summary carries the counts and
 * the reason for an early end. The group size depends on how many hits are still allowed, so the
 * hit count must be current before the next group is read.
 */
#include "core/transfer/search/database_search.h"

#include <algorithm>

#include "base/text/white_space.h"
#include "core/dialect/table_queries.h"
#include "core/engines/search_readings.h"

namespace vesk::core {

namespace {

bool wanted(const TableEntry& entry, const DatabaseSearchRequest& request) {
  if (entry.is_view && !request.include_views) return false;
  if (!request.schemas) return true;
  return std::find(request.schemas->begin(), request.schemas->end(), entry.schema) != request.schemas->end();
}

}  // namespace

base::Async<Result<SearchSummary>> run_database_search(const OpenConnections& connections,
                                                       DatabaseSearchRequest request, base::CancelHandle cancel,
                                                       base::UnboundedSender<SearchEvent> events) {
  Result<EngineHandle> engine = connections.find_open_connection(request.connection_key);
  if (!engine) co_return fail(std::move(engine.error()));
  const std::string text(base::trim_white_space(request.text));
  if (text.empty()) co_return fail(VeskError::other("Type something to search for"));
  Result<std::vector<TableEntry>> listed = std::vector<TableEntry>();
  // The columns read with the listing: those of the first tables searched.
  KnownColumns known;
  // A list from the caller leaves `known` empty, so the reads below then start with no columns
  // known ahead.
  if (request.listed) {
    listed = std::move(*request.listed);
  } else {
    Result<SearchListing> read = co_await read_search_listing(*engine, std::min<std::uint64_t>(request.max_tables, 100));
    if (read) {
      known = std::move(read->columns);
      listed = std::move(read->tables);
      if (request.report_listing) events.send(SearchEvent{SearchEvent::Listed{*listed}});
    } else {
      listed = fail(std::move(read.error()));
    }
  }
  if (!listed) {
    VeskError error = std::move(listed.error());
    // Without `report_listing`, a connection that fails during listing is reported as lost, not as
    // a failed attempt to connect. With it, the caller gets the original kind and message.
    if (!request.report_listing && (error.kind == ErrorKind::Unreachable || error.kind == ErrorKind::Tls)) {
      error.kind = ErrorKind::Lost;
      error.message = "Connection lost";
    }
    co_return fail(std::move(error));
  }
  std::vector<TableRef> tables;
  for (const TableEntry& entry : *listed) {
    if (wanted(entry, request)) tables.push_back({entry.schema, entry.name});
  }

  const std::uint32_t shown = std::max<std::uint32_t>(request.rows_per_table, 1);
  PageRequest page;
  page.filter.conditions.push_back({std::string(any_column_marker), text, FilterOp::Contains});
  page.offset = 0;
  // One row beyond what is shown reveals whether more matched. With 20 rows per table the limit is
  // 21: a table returning 21 rows is cut to 20 and flagged `more`.
  page.limit = shown + 1;
  SearchSummary summary;
  // The readings of the tables from `read_from` on, read together; never
  // more tables than could still have matches, so that none is read past
  // the limit.
  std::vector<Result<TableMatches>> read;
  std::size_t read_from = 0;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (cancel.is_cancelled() || events.is_closed()) {
      summary.stopped = true;
      break;
    }
    // Checked before a table is taken, so `limit_reached` means at least one table was left
    // unsearched. Reaching the maximum on the last table leaves it false.
    if (summary.tables_with_matches >= request.max_tables) {
      summary.limit_reached = true;
      break;
    }
    const TableRef& table = tables[i];
    events.send(SearchEvent{SearchEvent::Table{table, i, tables.size()}});
    // True at the start and whenever the current group is used up. With 10 tables and a maximum of
    // 3, the first group is tables 0 to 2. If one of them matched, the next group at `i` = 3 is
    // min(7, 2) = 2 tables.
    if (i - read_from >= read.size()) {
      const std::size_t together =
          static_cast<std::size_t>(std::min<std::uint64_t>(tables.size() - i, request.max_tables - summary.tables_with_matches));
      std::vector<TableRef> next(tables.begin() + static_cast<std::ptrdiff_t>(i),
                                 tables.begin() + static_cast<std::ptrdiff_t>(i + together));
      read = co_await base::with_cancel_scope(cancel, read_search_matches(*engine, std::move(next), page, &known));
      read_from = i;
      if (read.empty()) break;
    }
    Result<TableMatches> matches = std::move(read[i - read_from]);
    // Failed and cancelled readings count as searched too, since this comes before the error
    // check.
    ++summary.tables_searched;
    if (!matches) {
      if (matches.error().kind == ErrorKind::Cancelled || cancel.is_cancelled()) {
        summary.stopped = true;
        break;
      }
      events.send(SearchEvent{SearchEvent::Failed{table, std::move(matches.error())}});
      continue;
    }
    std::vector<PageRow>& rows = matches->page.rows;
    if (rows.empty()) continue;
    const bool more = rows.size() > shown;
    if (more) rows.resize(shown);
    events.send(SearchEvent{SearchEvent::Hit{table, std::move(matches->columns), std::move(rows), more}});
    ++summary.tables_with_matches;
  }
  co_return summary;
}

}  // namespace vesk::core
