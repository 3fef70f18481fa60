/*
 * Writes a held result to a file as a background job. export_result checks the path and the
 * result, creates a temporary file, marks the tab busy when the statement must run again, and
 * hands it all to export_job. That task feeds rows, from the held list or from one new reading,
 * through ExportTextChunks into ExportFile, chunk after chunk, and then puts the file in place.
 * File steps run on the blocking pool. The state owns the file and the mark, and they are given up
 * in a fixed order: the file, its record, the mark, then the outcome.
 */
#include "engine/results/result_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "base/async/task.h"
#include "base/json/value.h"
#include "base/runtime/run_blocking.h"
#include "core/bridge/core_request.h"
#include "core/dialect/repeated_hours.h"
#include "core/engine/spent_rows.h"
#include "core/sql/plain_read.h"
#include "core/sql/sql_words.h"
#include "core/transfer/export/insert_columns.h"
#include "engine/owner_files/atomic_save.h"
#include "engine/owner_files/export_files.h"
#include "engine/owner_files/owner_path.h"
#include "engine/owner_files/save_path.h"
#include "engine/owner_files/started_parts.h"
#include "engine/results/fetch_more.h"
#include "engine/results/held_result_source.h"
#include "engine/results/tab_reread.h"
#include "engine/results/text_settings.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/core_requests.h"
#include "engine/settings/settings_cache.h"
#include "engine/store/job_registry.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace fs = std::filesystem;

namespace {

using base::json::Object;
using base::json::Value;

// Gives each export in the process its own number for create_new_file; atomic, so that exports
// started on different threads do not share one.
std::atomic<std::uint64_t> g_export_counter{0};

core::VeskError other(std::string message) { return core::VeskError::other(std::move(message)); }

core::VeskError stopped() { return core::VeskError(core::ErrorKind::Cancelled, std::string(stopped_message)); }

// What one export needs while it runs, owned by its task. The guard is set just when paging is
// true; destroying the file removes a temporary that is still there.
struct ExportJobState {
  HeldResultSource source;
  std::optional<TabBusyGuard> guard;
  ExportFile file;
  ExportTextChunks chunks;
  std::string filter;
  ResultSort sort;
  std::uint64_t run_id = 0;
  std::uint64_t index = 0;
  bool paging = false;
  std::string part_record;  // where the temporary file is remembered
  // MySQL TIMESTAMP columns whose written texts are counted, each distinct
  // text with how often it was written, when the zone they were read in
  // may repeat an hour.
  std::vector<std::size_t> timestamp_columns;
  std::map<std::string, std::uint64_t, std::less<>> timestamp_texts;
};

// Distinct texts asked about in one query.
constexpr std::size_t repeated_hour_batch = 1'000;

// Runs a file step on the blocking pool; a step that throws reads as
// `failure`.
template <class Call>
base::Async<core::Result<void>> file_step(Call call, std::string_view failure) {
  // The step owns its call, and an exception is turned into an error on the pool thread, where it
  // was thrown. failure is a view, so its text must outlive the step; the callers pass literals.
  // What the call captures by reference must live until the await is over.
  auto guarded = [call = std::move(call), failure]() mutable -> core::Result<void> {
    try {
      return call();
    } catch (...) {
      return core::fail(core::VeskError::other(std::string(failure)));
    }
  };
  co_return co_await base::run_blocking(std::move(guarded));
}

// False makes write_rows end the export as stopped; the other callers ignore it.
bool push(const JobHandle& job, Value payload) {
  return job_push_payload(*job.registry(), job.id(), std::move(payload));
}

Value progress(std::uint64_t rows) { return Value(Object{{"type", Value("progress")}, {"rows", Value(rows)}}); }

Value notice(std::string message) {
  return Value(Object{{"type", Value("notice")}, {"message", Value(std::move(message))}});
}

// Renders and writes one chunk or page, then reports the rows so far.
base::Async<core::Result<void>> write_rows(ExportJobState& state, const JobHandle& job,
                                           const std::vector<core::Row>& rows, std::uint64_t& written) {
  for (const core::Row& row : rows) {
    for (const std::size_t i : state.timestamp_columns) {
      // Null cells have no text to ask about. A text written 40 times is one key with the count
      // 40, so it is asked about once.
      if (i < row.size() && row[i]) ++state.timestamp_texts[*row[i]];
    }
  }
  // The text is rendered here, as the lambda is built; the pool thread does only the write.
  auto write = [&state, text = state.chunks.render(rows)] { return state.file.write(text); };
  core::Result<void> wrote = co_await file_step(std::move(write), "The file could not be written");
  if (!wrote) co_return wrote;
  // Raised after the write, so progress counts rows handed to the file in full.
  written += rows.size();
  if (!push(job, progress(written))) co_return core::fail(stopped());
  co_return core::Result<void>();
}

// Every row of one reading of the statement, each passed through the
// filter; the held rows are not written apart, so the file is that one
// reading whatever order the server gives the rows in.
base::Async<core::Result<void>> write_one_reading(const EngineContext& engine, ExportJobState& state,
                                                  const JobHandle& job, std::uint64_t& written) {
  // The reading needs the held rows no more.
  state.source.rows.reset();
  // The file's head (a header line, a byte order mark, an opening bracket)
  // also when the reading gives no row.
  auto head = [&state, text = state.chunks.render({})] { return state.file.write(text); };
  // The head went through render, which thereby used up its first-chunk state; the pieces that
  // follow get no second header.
  if (core::Result<void> opened = co_await file_step(std::move(head), "The file could not be written"); !opened) {
    co_return opened;
  }
  TabRowStream stream = start_tab_row_stream(engine, state.source, job, *state.source.sql);
  const std::size_t columns = state.source.columns.size();
  core::Result<void> wrote;
  for (;;) {
    std::optional<core::RowPiece> piece = co_await stream.pieces.recv();
    // No piece means that the reading is over, by its end or by an error; end_tab_row_stream below
    // tells which.
    if (!piece) break;
    if (job_cancel_requested(job)) {
      wrote = core::fail(stopped());
      break;
    }
    // The file's column names come from the held result, so a reading of four columns into a plan
    // of three would put values under the wrong names.
    const bool same_columns =
        std::all_of(piece->begin(), piece->end(), [columns](const core::Row& row) { return row.size() == columns; });
    if (!same_columns) {
      wrote = core::fail(other("The statement's columns changed since it ran. Run it again to export every row."));
      break;
    }
    if (state.filter.empty()) {
      wrote = co_await write_rows(state, job, *piece, written);
    } else {
      std::vector<core::Row> passed;
      // No sort is passed: pieces arrive one at a time, so a sort could order a piece but not the
      // file.
      for (std::uint64_t i : sort_and_filter_rows(*piece, state.filter, std::nullopt)) {
        passed.push_back(std::move((*piece)[i]));
      }
      wrote = co_await write_rows(state, job, passed, written);
    }
    // Freed by the reader, on the thread that allocated them.
    core::hand_back_rows(std::move(*piece));
    if (!wrote) break;
  }
  core::drop_spent_rows();
  // Reached from every exit of the loop, so the stream is ended after a stop or a failed write
  // too. The writer's own error is reported ahead of the reading's.
  core::Result<std::uint64_t> read = co_await end_tab_row_stream(engine, state.source, job, stream);
  if (!wrote) co_return wrote;
  if (!read) co_return core::fail(std::move(read.error()));
  co_return core::Result<void>();
}

// How many of the written TIMESTAMP texts fall in an hour the zone they
// were read in repeats, asked of the server (whose zone tables say it) on a
// session of its own; none when that could not be told.
base::Async<std::optional<std::uint64_t>> count_repeated_hours(const EngineContext& engine, const ExportJobState& state,
                                                               const JobHandle& job) {
  // time_zone is set here: texts are gathered just for timestamp_columns, which export_result
  // fills when the zone is known.
  const std::string& zone = *state.source.text_settings->time_zone;
  std::vector<std::string> texts;
  std::vector<std::uint64_t> counts;
  for (const auto& [text, count] : state.timestamp_texts) {
    texts.push_back(text);
    counts.push_back(count);
  }
  // A copy without the session, so the question does not run on the tab's own one.
  HeldResultSource own = state.source;
  own.session.reset();
  std::uint64_t repeated = 0;
  for (std::size_t from = 0; from < texts.size(); from += repeated_hour_batch) {
    const std::size_t size = std::min(repeated_hour_batch, texts.size() - from);
    std::optional<std::string> sql = core::repeated_hour_texts_sql(zone, std::span(texts).subspan(from, size));
    if (!sql) continue;
    TabRowStream stream = start_tab_row_stream(engine, own, job, std::move(*sql));
    for (;;) {
      std::optional<core::RowPiece> piece = co_await stream.pieces.recv();
      if (!piece) break;
      for (const core::Row& row : *piece) {
        if (row.empty() || !row[0]) continue;
        std::size_t place = 0;
        const std::string& text = *row[0];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), place);
        // The answer holds places inside the batch: place 7 of the batch from 1,000 is
        // counts[1007]. A cell that is not wholly a number, or lies past the batch, is passed
        // over.
        if (error == std::errc() && end == text.data() + text.size() && place < size) repeated += counts[from + place];
      }
    }
    core::Result<std::uint64_t> read = co_await end_tab_row_stream(engine, own, job, stream);
    // One failed batch makes the sum incomplete, so no number is given at all.
    if (!read) co_return std::nullopt;
  }
  co_return repeated;
}

// Writes the rows by one of two ways, then the closing text, then finishes the file. The first
// error ends it and leaves the unfinished file to the state's destructor.
base::Async<core::Result<std::uint64_t>> write_export(const EngineContext& engine, ExportJobState& state,
                                                      const JobHandle& job) {
  std::uint64_t written = 0;
  if (state.paging) {
    core::Result<void> wrote = co_await write_one_reading(engine, state, job, written);
    if (!wrote) co_return core::fail(std::move(wrote.error()));
  } else {
    static const HeldRows no_rows;
    const HeldRows& held = state.source.rows ? *state.source.rows : no_rows;
    ViewOrder view;
    if (state.sort || !state.filter.empty()) {
      view = sorted_filtered_view(*state.source.run, state.index, state.source.rows, state.sort, state.filter);
    }
    const std::uint64_t count = view ? view->size() : held.size();
    std::uint64_t next = 0;
    // Runs once even for no rows, so that the file still gets its header or opening bracket.
    do {
      if (job_cancel_requested(job)) co_return core::fail(stopped());
      const std::uint64_t end = std::min(count, next + export_chunk_rows);
      std::vector<core::Row> chunk;
      chunk.reserve(end - next);
      // Rows are copied, as the held list is shared with the run.
      for (std::uint64_t i = next; i < end; ++i) chunk.push_back(held[view ? (*view)[i] : i]);
      next = end;
      core::Result<void> wrote = co_await write_rows(state, job, chunk, written);
      if (!wrote) co_return core::fail(std::move(wrote.error()));
    } while (next < count);
  }

  if (std::string closing = state.chunks.close(); !closing.empty()) {
    auto write = [&state, closing = std::move(closing)] { return state.file.write(closing); };
    core::Result<void> wrote = co_await file_step(std::move(write), "The file could not be written");
    if (!wrote) co_return core::fail(std::move(wrote.error()));
  }
  auto finish = [&state] { return state.file.finish(); };
  core::Result<void> finished = co_await file_step(std::move(finish), "The file could not be saved");
  if (!finished) co_return core::fail(std::move(finished.error()));
  // Asked after the file is saved, so a failed question costs a notice and not the export.
  if (!state.timestamp_texts.empty()) {
    const std::optional<std::uint64_t> repeated = co_await count_repeated_hours(engine, state, job);
    if (repeated && *repeated > 0) (void)push(job, notice(core::repeated_hour_notice(*repeated, false)));
  }
  co_return written;
}

// Takes its arguments by value, because the task is detached and outlives the call that started
// it.
base::Async<void> export_job(EngineContext engine, std::unique_ptr<ExportJobState> state, JobHandle job) {
  core::Result<std::uint64_t> written = co_await write_export(engine, *state, job);
  const std::uint64_t bytes = state->file.bytes();
  const std::string path = state->file.target().string();
  const TabKey key{state->source.conn, state->source.tab};
  // Taken out of the state so that the mark outlasts the file.
  std::optional<TabBusyGuard> guard = std::move(state->guard);
  std::string part_record = std::move(state->part_record);
  // Closes the file and removes a leftover temporary before its record is forgotten. In the other
  // order an interruption between the two would leave a file that no record names.
  state.reset();
  co_await forget_started_part_async(engine->store, std::move(part_record));
  // Released before the outcome is posted, so that whoever acts on it finds this mark gone.
  if (guard) {
    guard.reset();
    publish_tab_state(engine, key.conn, key.tab);
  }
  // Sent ahead of the outcome, so the path and size are there when the job ends.
  if (written) {
    (void)push(job, Value(Object{{"type", Value("exported")},
                                 {"rows", Value(*written)},
                                 {"bytes", Value(bytes)},
                                 {"path", Value(path)}}));
  }
  engine->jobs->post(job.id(), reread_job_outcome(written ? core::Result<void>() : core::fail(written.error())));
}

// Unlike copy_form, Tsv stays Tsv whatever the delimiter setting; a value outside the cases
// becomes Markdown.
ResultTextForm export_form(core::CopyRowsFormat format) {
  switch (format) {
    case core::CopyRowsFormat::Tsv:
      return ResultTextForm::Tsv;
    case core::CopyRowsFormat::Csv:
      return ResultTextForm::Csv;
    case core::CopyRowsFormat::Json:
      return ResultTextForm::Json;
    case core::CopyRowsFormat::Insert:
      return ResultTextForm::Insert;
    case core::CopyRowsFormat::Markdown:
      break;
  }
  return ResultTextForm::Markdown;
}

// A setting's value as a quoted text that reads the same whether or not the
// server takes backslashes as escapes.
std::string setting_literal(std::string_view value) {
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'' || c == '\\') out.push_back(c);
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// Matches the exact type name; DATETIME columns do not count, as MySQL does not convert them by
// zone.
bool has_timestamp_column(const HeldResultSource& source) {
  return std::ranges::any_of(source.columns, [](const core::ResultColumn& c) { return c.type_name == "TIMESTAMP"; });
}

// The settings an INSERT file of the result begins with: the encoding, and
// the forms the held texts were written in, so that they replay as the
// values the result showed.
std::string insert_export_preamble(const HeldResultSource& source) {
  // Settings that are not known add no line. A MySQL result read at +02:00 begins with SET
  // time_zone = '+02:00'; dialects other than these two get an empty text.
  std::string out;
  const std::optional<core::ResultTextSettings>& settings = source.text_settings;
  if (source.run->dialect == core::SqlDialect::Postgres) {
    out += "SET client_encoding = 'UTF8';\n";
    if (settings && settings->date_style) out += "SET DateStyle = " + setting_literal(*settings->date_style) + ";\n";
    if (settings && settings->interval_style) {
      out += "SET IntervalStyle = " + setting_literal(*settings->interval_style) + ";\n";
    }
  } else if (source.run->dialect == core::SqlDialect::MySql && settings && settings->time_zone) {
    out += "SET time_zone = " + setting_literal(*settings->time_zone) + ";\n";
  }
  return out;
}

// What the job says of the file's texts before it writes them: a CSV or
// JSON file keeps the result's texts, which read back as other values in
// the ISO forms an import expects when the session wrote them otherwise; an
// SQL file names the forms, but a zone abbreviation may still read back as
// another zone, and of TIMESTAMP texts read in a zone not known it names none.
std::vector<std::string> export_notices(const HeldResultSource& source, ResultTextForm form) {
  std::vector<std::string> notices;
  const std::optional<core::ResultTextSettings>& settings = source.text_settings;
  const bool delimited_or_json = form == ResultTextForm::Csv || form == ResultTextForm::Tsv || form == ResultTextForm::Json;
  if (source.run->dialect == core::SqlDialect::Postgres && delimited_or_json && settings) {
    // The value is a list such as "ISO, MDY", so its start is compared, in lower case; "German,
    // DMY" brings the notice.
    if (settings->date_style && !core::ascii_lower(*settings->date_style).starts_with("iso")) {
      notices.push_back("These rows were read with DateStyle " + setting_literal(*settings->date_style) +
                        ": their dates and times are written in that style, not in the ISO form.");
    }
    if (settings->interval_style && *settings->interval_style != "postgres") {
      notices.push_back("These rows were read with IntervalStyle " + setting_literal(*settings->interval_style) +
                        ": their intervals are written in that style, not in the default form.");
    }
  }
  // Outside ISO a timestamptz text names its zone by an abbreviation, which
  // the server may read as another zone's ("IST" of Asia/Kolkata as
  // Israel's) whatever the file sets first.
  const bool abbreviated_zones =
      settings && settings->date_style && !core::ascii_lower(*settings->date_style).starts_with("iso") &&
      std::ranges::any_of(source.columns, [](const core::ResultColumn& c) { return c.type_name == "TIMESTAMPTZ"; });
  if (source.run->dialect == core::SqlDialect::Postgres && form == ResultTextForm::Insert && abbreviated_zones) {
    notices.push_back("These rows were read with DateStyle " + setting_literal(*settings->date_style) +
                      ": their timestamptz texts name zones by abbreviations, some of which read back as another "
                      "zone's instants.");
  }
  // The reverse of the test in insert_export_preamble: the notice appears where no SET time_zone
  // line could be written.
  if (source.run->dialect == core::SqlDialect::MySql && form == ResultTextForm::Insert &&
      !(settings && settings->time_zone) && has_timestamp_column(source)) {
    notices.emplace_back(
        "The time zone these TIMESTAMP values were read in is not known, so the file names none: they read back in "
        "the zone of the session that runs it.");
  }
  return notices;
}

// Fixes the form once for the whole file, so a setting changed while the job runs does not alter
// later chunks. Values in the request win over the settings.
ExportTextChunks::Plan export_plan(const EngineState& engine, const ResultExportRequest& request,
                                   const HeldResultSource& source) {
  const Settings settings = current_settings(engine);
  ExportTextChunks::Plan plan;
  plan.form = export_form(request.format);
  plan.delimiter = request.delimiter ? *request.delimiter : std::string(copy_delimiter_text(settings.tables.copy_delimiter));
  plan.options.null_text = request.null_text ? *request.null_text : std::string(copy_null_text(settings.tables.copy_null_text));
  plan.options.bom = request.bom.value_or(settings.tables.export_bom);
  plan.options.neutralize_formulas = request.neutralize_formulas;
  plan.engine = source.run->dialect;
  plan.table = request.table ? *request.table : source.source_table;
  for (const core::ResultColumn& column : source.columns) plan.columns.push_back(column.name);
  if (plan.form == ResultTextForm::Insert) plan.preamble = insert_export_preamble(source);
  return plan;
}

// An INSERT of the result writes its columns as the SQL export writes its
// table's: a column read from a generated column is left out, one read from
// an identity column kept, with OVERRIDING SYSTEM VALUE. A table whose
// structure cannot be read keeps its columns.
base::Async<void> plan_insert_columns(EngineContext engine, const HeldResultSource& source,
                                      ExportTextChunks::Plan& plan) {
  // One flag per result column; a column that is skipped below, such as a computed one with no
  // source, keeps false and is written.
  plan.left_out.assign(source.columns.size(), false);
  std::map<std::pair<std::string, std::string>, std::vector<core::GridColumn>> tables;
  for (std::size_t i = 0; i < source.columns.size(); ++i) {
    const std::optional<core::ColumnSource>& from = source.columns[i].source;
    if (!from) continue;
    // Each table is asked about once: a result with three columns of one table and one of another
    // makes two requests. A failed request leaves an empty list behind, so later columns of that
    // table are kept without asking again.
    auto [table, added] = tables.try_emplace({from->schema, from->table});
    if (added) {
      auto reading = ask_core_for(*engine, core::requests::TableStructure{source.conn, {from->schema, from->table}});
      core::Result<core::TableStructure> structure = co_await std::move(reading);
      if (!structure) continue;
      for (const core::StructureColumn& column : structure->columns) {
        table->second.push_back({column.name, column.declared, column.value_class, column.nullable, column.generated,
                                 column.pk_ordinal});
      }
      // Runs before the generated flags are read below. One table that answers true switches the
      // override on for the whole file.
      if (core::keep_identity_columns(table->second, *structure)) plan.override_identity = true;
    }
    // A name the structure does not list is kept, not left out.
    const auto column = std::ranges::find(table->second, from->column, &core::GridColumn::name);
    plan.left_out[i] = column != table->second.end() && column->generated;
  }
}

}  // namespace

ExportFile::ExportFile(ExportFile&& other) noexcept
    : file_(std::move(other.file_)),
      target_(std::move(other.target_)),
      overwrite_(other.overwrite_),
      bytes_(other.bytes_) {
  // With the name still set, the moved-from object's destructor could remove the temporary that
  // the new owner is writing.
  other.file_.temp.clear();
}

// The descriptor is closed first, then the temporary is removed if its name is still set. A failed
// removal is ignored, as a destructor has nobody to tell.
ExportFile::~ExportFile() {
  file_.fd.reset();
  if (file_.folder && !file_.temp.empty()) (void)file_.folder.remove(file_.temp);
}

// Blocking, so the export calls it through file_step. The system call may take less than asked: of
// 10,000 bytes it may take 4,096, and the loop sends the other 5,904. bytes_ rises after the whole
// chunk is out; a failure can leave part of it in the file.
core::Result<void> ExportFile::write(std::string_view chunk) {
  if (!file_.fd) return core::fail(other("The file is closed"));
  const char* at = chunk.data();
  std::size_t left = chunk.size();
  while (left > 0) {
    const ssize_t n = ::write(file_.fd.get(), at, left);
    if (n < 0) {
      // A signal interrupted the call before any byte went out, so it is tried again.
      if (errno == EINTR) continue;
      return core::fail(core::VeskError::other_with_detail("The file could not be written",
                                                           std::error_code(errno, std::system_category())));
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  bytes_ += chunk.size();
  return {};
}

core::Result<void> ExportFile::finish() {
  if (!file_.fd) return core::fail(other("The file is closed"));
  return finish_saved_file(file_, overwrite_);
}

ExportTextChunks::ExportTextChunks(Plan plan) : plan_(std::move(plan)) {}

// The input holds pointers into plan_ and to rows, so it must be used before either goes away. bom
// is passed apart, as the plan's wish applies to the first chunk alone.
ResultTextInput ExportTextChunks::input(const std::vector<core::Row>& rows, bool bom) const {
  ResultTextInput in;
  in.form = plan_.form;
  in.delimiter = plan_.delimiter;
  in.engine = plan_.engine;
  in.table = plan_.table;
  in.columns = &plan_.columns;
  in.left_out = &plan_.left_out;
  in.override_identity = plan_.override_identity;
  in.rows = &rows;
  in.options = plan_.options;
  in.options.bom = bom;
  return in;
}

// Chunks must be rendered in file order and once each, because the call changes first_,
// json_content_ and last_bytes_ for the next one.
std::string ExportTextChunks::render(const std::vector<core::Row>& rows) {
  const bool first = std::exchange(first_, false);
  if (plan_.form == ResultTextForm::Json) {
    std::string out = first ? "[\n" : "";
    if (rows.empty()) return out;
    std::string array = render_result_text(input(rows, false));
    // "[\n" … "\n]" around the row objects.
    std::string_view objects(array);
    // Takes off the renderer's own brackets, two bytes at each end, so that many arrays join into
    // one.
    objects.remove_prefix(2);
    objects.remove_suffix(2);
    // The comma goes before a chunk, not after it, because the last chunk is not known in advance.
    // The first chunk with rows gets none; empty chunks returned above and do not count.
    if (std::exchange(json_content_, true)) out += ",\n";
    out += objects;
    return out;
  }
  // A chunk is about as long as the one before it: one allocation, and no
  // copy as it grows.
  std::string out;
  // After a chunk of 8,000 bytes this reserves 9,000.
  out.reserve(last_bytes_ + last_bytes_ / 8);
  if (first) out += plan_.preamble;
  ResultTextInput in = input(rows, first && plan_.options.bom);
  in.header = first;
  append_result_text(out, in);
  last_bytes_ = out.size();
  return out;
}

// Relies on an earlier render having written the opening bracket; with no rows the file is then an
// empty array.
std::string ExportTextChunks::close() const { return plan_.form == ResultTextForm::Json ? "\n]\n" : ""; }

// The order keeps refusals cheap: path and result are checked before a file exists, and the file
// exists before the tab is marked, so a failed mark has to undo the file. The job's id is returned
// while the job still runs, and its end is told through the registry.
base::Async<core::Result<std::uint64_t>> export_result(EngineContext engine, ResultExportRequest request) {
  if (auto clean = check_owner_path(request.path); !clean) co_return core::fail(std::move(clean.error()));
  const fs::path path(request.path);
  const std::optional<SavePathParts> parts = split_save_path(path);
  if (!parts) co_return core::fail(other("The path needs a file name"));
  if (!request.path.starts_with('/')) {
    co_return core::fail(other("The path to save to must be absolute").with_detail(request.path));
  }
  const std::vector<fs::path> guarded = protected_save_folders(engine->store->path());
  if (auto checked = check_save_path(path, "", guarded); !checked) co_return core::fail(std::move(checked.error()));

  core::Result<HeldResultSource> source = resolve_held_result(*engine, request.run, request.index);
  if (!source) co_return core::fail(std::move(source.error()));
  bool paging = false;
  // A result that is not capped holds its rows in full, so they are written without using the tab.
  if (request.all_rows && source->capped) {
    if (source->orphaned) co_return core::fail(other("Reconnect to export every row"));
    // Having sql is not enough here; the text must also pass as a plain read.
    const bool plain = source->sql && core::is_plain_read(core::ScriptStatement{*source->sql, 1, 1}, source->run->dialect,
                                                           source->run->dialect == core::SqlDialect::MySql, false);
    if (!plain) {
      co_return core::fail(
          other("Only the rows already loaded can be saved: this statement can not be read again in pages."));
    }
    paging = true;
  }

  const fs::path target = parts->folder / parts->file_name;
  const std::string name = file_name_text(parts->file_name);
  const std::uint64_t counter = g_export_counter.fetch_add(1);
  std::string part_record;
  // part_record is captured by reference, which holds because this coroutine waits for the step;
  // the step fills it for the code below.
  auto create = [target, name, overwrite = request.overwrite, counter, guarded, store = engine->store,
                 &part_record]() -> core::Result<NewSaveFile> {
    try {
      auto created = create_new_file(target, name, overwrite, counter, guarded, recording_part(*store, part_record));
      if (!created) forget_started_part(*store, part_record);
      return created;
    } catch (...) {
      return core::fail(core::VeskError::other("The file could not be created"));
    }
  };
  core::Result<NewSaveFile> created = co_await base::run_blocking(std::move(create));
  if (!created) co_return core::fail(std::move(created.error()));
  // From here the file has an owner, and a return before the job starts removes the temporary
  // through it.
  ExportFile file(std::move(*created), target, request.overwrite);

  std::optional<TabBusyGuard> guard;
  if (paging) {
    core::Result<TabBusyGuard> marked = mark_tab_busy_for_result(engine, request.run, *source);
    if (!marked) {
      { ExportFile discarded(std::move(file)); }  // the part goes before its record
      co_await forget_started_part_async(engine->store, std::move(part_record));
      co_return core::fail(std::move(marked.error()));
    }
    source->token = marked->token();
    guard.emplace(std::move(*marked));
  }

  ExportTextChunks::Plan plan = export_plan(*engine, request, *source);
  if (plan.form == ResultTextForm::Insert) co_await plan_insert_columns(engine, *source, plan);
  const std::vector<std::string> notices = export_notices(*source, plan.form);
  // Copied before source is moved into the state; the notices were made above for the same reason.
  const std::uint64_t conn = source->conn;
  const std::uint64_t tab = source->tab;
  auto state = std::make_unique<ExportJobState>(ExportJobState{std::move(*source), std::move(guard), std::move(file),
                                                               ExportTextChunks(std::move(plan)),
                                                               request.filter.value_or(std::string()), request.sort,
                                                               request.run, request.index, paging,
                                                               std::move(part_record)});
  // A zone such as +02:00 has no clock change and so no repeated hour; for it, or for a zone not
  // known, no texts are counted.
  if (state->source.run->dialect == core::SqlDialect::MySql && state->source.text_settings &&
      state->source.text_settings->time_zone && !core::is_fixed_offset_zone(*state->source.text_settings->time_zone)) {
    for (std::size_t i = 0; i < state->source.columns.size(); ++i) {
      if (state->source.columns[i].type_name == "TIMESTAMP") state->timestamp_columns.push_back(i);
    }
  }
  JobHandle job = engine->jobs->start(JobKind{JobKind::Tag::Export, {}}, JobScope{conn, tab, std::nullopt});
  const std::uint64_t job_id = job.id();
  // Pushed before the task is spawned, so they come ahead of the progress.
  for (const std::string& text : notices) (void)push(job, notice(text));
  // The mark learns its job before the task can run and release it.
  if (state->guard) set_busy_job(engine, conn, tab, state->guard->token(), job_id);
  boost::asio::any_io_executor executor = engine->executor;
  (void)base::spawn(executor, export_job(std::move(engine), std::move(state), std::move(job)));
  co_return job_id;
}

}  // namespace vesk::engine
