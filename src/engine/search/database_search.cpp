/*
 * Runs a text search over one connection's database as a job and turns the core's events into
 * updates of the search registry. `start_database_search` checks the request, cancels earlier
 * searches on the same handle, registers the job and its kept search under one id, and spawns
 * `run_database_search`. That coroutine feeds the events to a `SearchStreamReader` one by one and
 * awaits the core's reply once the channel has ended. The reader limits progress reports, stops
 * the core when a limit is reached, and in `finish` settles how both the job and the search end.
 */
#include "engine/search/database_search.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/async/mpsc_channel.h"
#include "base/async/task.h"
#include "base/json/value.h"
#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "core/bridge/core_client.h"
#include "engine/search/search_words.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/job_requests.h"
#include "engine/sessions/last_session.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"

namespace vesk::engine {

namespace {

using base::json::Object;
using base::json::Value;

// Rows of each table with matches that a hit shows.
constexpr std::uint32_t rows_per_hit = 5;

SearchColumn search_column(const core::GridColumn& column) {
  SearchColumn out;
  out.name = column.name;
  out.kind = column.value_class;
  out.type_name = column.data_type;
  out.pk_ordinal = column.pk_ordinal;
  out.nullable = column.nullable;
  out.generated = column.generated;
  return out;
}

// Shapes one table's matches for display. `low_text` must be `text` put through
// `to_lower_unicode`, because the cells are lowered the same way before they are compared.
search_event::Hit build_hit(core::SearchEvent::Hit hit, const std::string& text, const std::string& low_text) {
  search_event::Hit out;
  out.table = std::move(hit.table);
  const std::size_t shown = std::min(hit.columns.size(), max_hit_columns);
  out.columns_cut = hit.columns.size() > shown;
  out.columns.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) out.columns.push_back(search_column(hit.columns[i]));
  // One flag per shown column. A match in a column beyond `max_hit_columns` is therefore not named
  // in `matched_columns`, though the row is still listed.
  std::vector<bool> matched(shown, false);
  out.rows.reserve(hit.rows.size());
  for (core::PageRow& row : hit.rows) {
    std::vector<std::optional<std::string>> previews;
    previews.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
      // A null cell or a row with too few cells yields an empty preview instead of being skipped,
      // so preview i stays under column i.
      if (i >= row.size() || !row[i]) {
        previews.emplace_back();
        continue;
      }
      // Looks in the cell as received, not in its preview, so a match the preview leaves out still
      // marks the column. A column already marked is not searched again.
      if (!matched[i] && base::to_lower_unicode(*row[i]).find(low_text) != std::string::npos) matched[i] = true;
      previews.emplace_back(preview_search_value(*row[i]));
    }
    out.rows.push_back(std::move(previews));
  }
  for (std::size_t i = 0; i < shown; ++i) {
    if (matched[i]) out.matched_columns.push_back(static_cast<std::uint32_t>(i));
  }
  out.more = hit.more;
  // Opening the table on the text anywhere in a row shows the rows found.
  out.filter = SearchFilter{std::string(core::any_column_marker), core::FilterOp::Contains, text};
  return out;
}

std::string failure_words(const core::VeskError& error) { return error.message; }

// Errors that point at the connection rather than at one table. `on_failed` counts these towards
// giving up the search.
bool is_unreadable(const core::VeskError& error) {
  return error.kind == core::ErrorKind::Unreachable || error.kind == core::ErrorKind::Lost;
}

// `finish` uses this too, for a search that had already reported tables, and then fills in
// `tables_failed` itself. The message is copied before the error is moved away.
search_event::Ended failed_before_start(core::VeskError error) {
  search_event::Ended ended;
  ended.outcome = search_event::Ended::Outcome::Failed;
  ended.words = error.message;
  ended.error = std::move(error);
  return ended;
}

}  // namespace

// `low_text_` is made from the member, as the parameter has been moved from by then. Members are
// initialized in declaration order, so the class must declare `text_` ahead of `low_text_`.
SearchStreamReader::SearchStreamReader(SearchRegistry& searches, JobRegistry& jobs, std::uint64_t search_id,
                                       std::string text, std::uint64_t max_tables, std::function<void()> stop_core)
    : searches_(searches),
      jobs_(jobs),
      search_id_(search_id),
      text_(std::move(text)),
      low_text_(base::to_lower_unicode(text_)),
      max_tables_(max_tables),
      stop_core_(std::move(stop_core)) {}

// Takes the pending table: a second report without a new table does nothing.
void SearchStreamReader::report_progress() {
  if (!pending_) return;
  search_event::Table table = std::move(*pending_);
  // Moving out of an optional leaves it engaged, so without the reset the same table would be
  // reported again, emptied.
  pending_.reset();
  last_report_ = std::chrono::steady_clock::now();
  (void)job_push_payload(jobs_, search_id_,
                         Value(Object{{"table", Value(table.table.name)},
                                      {"schema", Value(table.table.schema)},
                                      {"index", Value(static_cast<std::uint64_t>(table.index))},
                                      {"total", Value(static_cast<std::uint64_t>(table.total))}}));
  // Comes after the job payload, which still reads the table's names.
  searches_.apply(search_id_, std::move(table));
}

// Reports the pending table first, so that listeners hear of a table before they hear that it
// failed.
void SearchStreamReader::on_failed(core::SearchEvent::Failed failed) {
  report_progress();
  ++tables_failed_;
  // Counts connection errors in a row. An error of another kind sets it back: lost, lost, a
  // refused query, lost leaves the count at 1.
  unreadable_in_a_row_ = is_unreadable(failed.error) ? unreadable_in_a_row_ + 1 : 0;
  // The test of `stop_reason_` keeps the first reason and asks the core to stop once, even if more
  // failures were already on their way.
  if (unreadable_in_a_row_ >= max_unreadable_in_a_row && !stop_reason_) {
    stop_reason_ = core::VeskError(
        failed.error.kind, fmt::format("The search stopped after {} tables in a row could not be read: {}",
                                       max_unreadable_in_a_row, failed.error.message));
    stop_core_();
  }
  // The words are taken before the error is moved into the event below.
  std::string words = failure_words(failed.error);
  searches_.apply(search_id_, search_event::Failed{std::move(failed.table), std::move(words), std::move(failed.error)});
}

void SearchStreamReader::on_event(core::SearchEvent event) {
  // The core may have sent more events before it noticed the stop. Dropping them keeps tables past
  // the limit out of the results.
  if (past_table_limit_) return;
  if (auto* table = std::get_if<core::SearchEvent::Table>(&event.value)) {
    // With a limit of 10, positions 0 to 9 pass and position 10 stops the search.
    if (table->position >= max_tables_) {
      // The core has no table limit of its own: it is stopped here.
      past_table_limit_ = true;
      stop_core_();
      return;
    }
    // Progress counts towards what will really be searched: 300 tables with a limit of 200 give a
    // total of 200.
    const auto total = static_cast<std::uint32_t>(std::min<std::uint64_t>(table->count, max_tables_));
    // Replaces a table that is still pending, so tables that go by quickly may never be reported.
    // This keeps a database of many small tables from flooding the listeners.
    pending_ = search_event::Table{std::move(table->table), static_cast<std::uint32_t>(table->position), total};
    const auto interval = std::chrono::microseconds(searches_.progress_interval_us.load());
    // The first table is reported at once, later ones when the interval since the last report has
    // passed. A table held back here is still reported if a hit or a failure follows for it.
    if (!last_report_ || std::chrono::steady_clock::now() - *last_report_ >= interval) report_progress();
  } else if (auto* hit = std::get_if<core::SearchEvent::Hit>(&event.value)) {
    report_progress();
    unreadable_in_a_row_ = 0;
    searches_.apply(search_id_, build_hit(std::move(*hit), text_, low_text_));
  } else {
    on_failed(std::get<core::SearchEvent::Failed>(std::move(event.value)));
  }
}

// Decides the ending from the core's reply and from what the reader did itself. Call it after the
// last event, since it reads the failure count and the stop flags.
SearchStreamReader::Ending SearchStreamReader::finish(const core::Result<core::SearchSummary>& summary) {
  // An error reply is taken at face value only if the reader did not stop the core. After such a
  // stop the error may be no more than the echo of that request, so the reader's own reason
  // decides below.
  if (!summary && !stop_reason_ && !past_table_limit_) {
    if (summary.error().kind == core::ErrorKind::Cancelled) {
      search_event::Ended ended;
      ended.outcome = search_event::Ended::Outcome::Cancelled;
      ended.tables_failed = tables_failed_;
      ended.words = search_summary_words(text_, {0, 0, true, false});
      return {JobOutcome::cancelled(), std::move(ended)};
    }
    search_event::Ended ended = failed_before_start(summary.error());
    ended.tables_failed = tables_failed_;
    return {JobOutcome::failed(summary.error()), std::move(ended)};
  }
  const core::SearchSummary counts = summary ? *summary : core::SearchSummary{};
  search_event::Ended ended;
  // The core may have started on the table past the limit before it stopped, so its count is held
  // to the limit.
  ended.tables_searched = std::min(counts.tables_searched, max_tables_);
  ended.tables_matched = counts.tables_with_matches;
  ended.tables_failed = tables_failed_;
  ended.capped = counts.limit_reached;
  // A stop at the table limit is a normal end and must not be shown as the owner's cancel.
  const bool cancelled = counts.stopped && !past_table_limit_;
  ended.words = search_summary_words(text_, {ended.tables_searched, ended.tables_matched, cancelled, ended.capped});
  // Tested before `cancelled`, because the reader's own stop can set `counts.stopped` as well. In
  // the other order a search given up over a dead connection would end as cancelled.
  if (stop_reason_) {
    ended.outcome = search_event::Ended::Outcome::Failed;
    ended.error = stop_reason_;
    return {JobOutcome::failed(*stop_reason_), std::move(ended)};
  }
  if (cancelled) {
    ended.outcome = search_event::Ended::Outcome::Cancelled;
    return {JobOutcome::cancelled(), std::move(ended)};
  }
  return {JobOutcome::completed(), std::move(ended)};
}

core::Result<std::uint64_t> start_database_search(const EngineContext& engine, std::uint64_t handle,
                                                  DatabaseSearchSettings settings) {
  // Trimmed before the emptiness test, so a text of blanks is refused. The trimmed form is also
  // what is searched for and kept.
  settings.text = std::string(base::trim_white_space(settings.text));
  if (settings.text.empty()) return std::unexpected(core::VeskError::other("Type something to search for"));
  std::optional<std::string> connection_id;
  for (auto& [open_handle, id] : list_open_handles(*engine)) {
    if (open_handle == handle) connection_id = std::move(id);
  }
  if (!connection_id) return std::unexpected(core::VeskError(core::ErrorKind::Lost, "Connect first, then search."));
  // Checked before the job is registered, so a refusal leaves no job behind that nothing would
  // ever finish.
  if (!engine->executor) return std::unexpected(core::VeskError::other("The search needs the engine's runtime"));

  // The ids are collected under the registry's lock and cancelled after the block has released it,
  // so `cancel` is not called with the lock held and the map is not changed while it is walked.
  std::vector<std::uint64_t> running;
  {
    JobRegistry::Held held = engine->jobs->lock();
    for (const auto& [id, entry] : held.jobs()) {
      if (entry.kind.tag == JobKind::Tag::Search && entry.scope.conn == handle) running.push_back(id);
    }
  }
  // The result is ignored: a search may have ended by itself since its id was collected.
  for (std::uint64_t id : running) (void)engine->jobs->cancel(id);

  JobHandle job = engine->jobs->start(JobKind{JobKind::Tag::Search, {}}, JobScope{handle, std::nullopt, std::nullopt});
  // Read now, because the job handle is moved into the coroutine below.
  const std::uint64_t search_id = job.id();
  KeptSearch kept;
  kept.search_id = search_id;
  kept.conn = handle;
  kept.text = settings.text;
  kept.include_views = settings.include_views;
  // The entry goes in before the coroutine is spawned, so the first event already finds the search
  // it belongs to.
  engine->searches->insert(std::move(kept));
  (void)base::spawn(engine->executor,
              run_database_search(engine, std::move(job), std::move(*connection_id), handle, std::move(settings)));
  return search_id;
}

// The parameters are taken by value so that they live in the coroutine's frame across each
// suspension, after the caller has returned.
base::Async<void> run_database_search(EngineContext engine, JobHandle job, std::string connection_id,
                                      std::uint64_t handle, DatabaseSearchSettings settings) {
  const std::uint64_t search_id = job.id();
  SearchRegistry& searches = *engine->searches;
  // The number obtained here goes along with the later catalog and lost-connection updates, which
  // ties them to the connection as it was when the search began.
  const std::optional<std::uint64_t> connected = engine->sessions->connection_is_connected(connection_id);
  if (!connected) {
    core::VeskError error(core::ErrorKind::Lost, "That connection is not open");
    engine->jobs->post(search_id, JobOutcome::failed(error));
    searches.apply(search_id, failed_before_start(std::move(error)));
    co_return;
  }

  const std::uint64_t request_id = next_request_id(*engine);
  auto [sender, receiver] = base::unbounded_channel<core::SearchEvent>();
  core::DatabaseSearchRequest request;
  request.text = settings.text;
  // The request's field takes the cap on tables with matches. The limit on tables searched,
  // `settings.max_tables`, goes to the reader instead.
  request.max_tables = settings.match_cap;
  request.rows_per_table = rows_per_hit;
  request.include_views = settings.include_views;
  // The search lists the tables itself, in the round trip that also reads
  // the columns where it can, and hands the listing back to refresh the
  // catalog as `refresh_catalog` would.
  request.report_listing = true;
  core::CoreReplyReceiver reply = core::send_core_request(
      engine->core.requests, core::requests::SearchStart{.connection = handle,
                                                         .run_id = request_id,
                                                         .search = std::move(request),
                                                         .events = std::move(sender)});
  track_job_request(*engine, job, request_id);

  // The raw pointer stays valid for the callback: `engine` is a parameter held in this frame and
  // outlives the local reader.
  const EngineState* state = engine.get();
  SearchStreamReader reader(searches, *engine->jobs, search_id, settings.text, settings.max_tables,
                            [state, request_id] { send_cancel(*state, request_id); });
  bool listed = false;
  while (std::optional<core::SearchEvent> event = co_await receiver.recv()) {
    // The listing has to be taken out here. `on_event` treats whatever is neither a table nor a
    // hit as a failure, and its `std::get` would throw on a listing.
    if (auto* listing = std::get_if<core::SearchEvent::Listed>(&event->value)) {
      // The last session is updated only when the registry accepted the listing.
      if (engine->sessions->store_catalog_listing(connection_id, *connected, listing->tables)) {
        remember_in_last_session(*engine, connection_id, listing->tables);
      }
      // Set even if the listing was not stored: it records that the core could list the tables,
      // which rules out the lost-connection case below.
      listed = true;
      continue;
    }
    reader.on_event(std::move(*event));
  }
  // Awaited after the channel has ended, so the reader has seen all the events before `finish`
  // weighs them against the summary.
  auto summary = core::reply_as<core::SearchSummary>(co_await core::await_core_reply(std::move(reply)));
  // A search that could not list the tables failed as the catalog's
  // refresh: a lost connection is marked so.
  if (!summary && !listed && summary.error().kind == core::ErrorKind::Lost) {
    mark_connection_lost(*engine, connection_id, *connected, summary.error());
  }
  // Once a cancel was asked for, whatever error comes back counts as that cancel. This follows the
  // lost-connection check, which needs the error's real kind.
  if (!summary && job_cancel_requested(job)) {
    summary = std::unexpected(core::VeskError(core::ErrorKind::Cancelled, "Cancelled"));
  }
  SearchStreamReader::Ending ending = reader.finish(summary);
  engine->jobs->post(search_id, std::move(ending.job));
  searches.apply(search_id, std::move(ending.ended));
}

// Cancels a job only if it is a search, so the id of another kind of job is refused with false.
// The block ends the lock before `cancel` is called.
bool cancel_search_job(const EngineState& engine, std::uint64_t job_id) {
  {
    JobRegistry::Held held = engine.jobs->lock();
    auto found = held.jobs().find(job_id);
    if (found == held.jobs().end() || found->second.kind.tag != JobKind::Tag::Search) return false;
  }
  return engine.jobs->cancel(job_id);
}

std::optional<KeptSearch> search_result_lookup(const EngineState& engine, std::uint64_t search_id) {
  return engine.searches->lookup(search_id);
}

}  // namespace vesk::engine
