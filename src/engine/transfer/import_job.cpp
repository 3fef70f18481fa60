/*
 * Starts a checked import and runs it as a job to a settled end. start_import takes the validation
 * out of the draft under the drafts' lock, marks the draft running and spawns run_import_job. The
 * job creates the target table if the validation holds a plan for one, hands the rows to the core
 * and forwards its progress. If the outcome of COMMIT is unknown and the table is the job's own, a
 * count on another connection tries to settle it. Success removes the draft; failure keeps it
 * while its connection is current, aimed at the table if one was created.
 */
#include "engine/transfer/import_job.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>
#include <optional>
#include <utility>
#include <variant>

#include "base/async/mpsc_channel.h"
#include "base/async/race.h"
#include "base/async/task.h"
#include "base/json/value.h"
#include "core/bridge/core_client.h"
#include "core/bridge/core_request.h"
#include "core/dialect/quoting.h"
#include "core/run/run_event.h"
#include "core/transfer/import/import_source.h"
#include "engine/designer/apply_activity.h"
#include "engine/designer/schema_plan_registry.h"
#include "engine/designer/table_designer_apply.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/job_requests.h"
#include "engine/sessions/open_handles.h"
#include "engine/store/clock.h"
#include "engine/store/job_registry.h"
#include "engine/tables/table_states.h"
#include "engine/transfer/import_drafts.h"

namespace vesk::engine {

namespace {

using base::json::Object;
using base::json::Value;
using core::ErrorKind;
using core::VeskError;

constexpr std::size_t shown_table_chars = 64;

VeskError import_cancelled_error() {
  return VeskError(ErrorKind::Cancelled, "Import canceled. The transaction was not committed.");
}

// What the job needs from the draft, moved or copied out under the lock so that the run never
// holds a pointer into the drafts' map.
struct ImportJobItems {
  std::uint64_t draft_id = 0;
  ImportValidation validation;
  std::uint64_t core_handle = 0;
  std::uint64_t editing_handle = 0;
};

// Clears `running` however the job ends, also when its task is dropped.
class RunningDraftGuard {
 public:
  RunningDraftGuard(EngineContext engine, std::uint64_t draft_id) : engine_(std::move(engine)), draft_id_(draft_id) {}
  RunningDraftGuard(const RunningDraftGuard&) = delete;
  RunningDraftGuard& operator=(const RunningDraftGuard&) = delete;
  // Takes the drafts' mutex, which is not recursive, so the guard must not end inside a block that
  // holds it. After a successful import the draft is already removed and nothing is left to clear.
  ~RunningDraftGuard() {
    ImportDrafts& table = *engine_->import_drafts;
    std::lock_guard guard(table.mutex);
    if (ImportDraft* draft = find_import_draft(table.drafts, draft_id_)) {
      draft->running = false;
      draft->running_bytes = 0;
    }
  }

 private:
  EngineContext engine_;
  std::uint64_t draft_id_ = 0;
};

// For the payloads sent just before the job ends. Whether they were accepted no longer matters
// there, unlike in run_core_import, which stops forwarding on a refusal.
void push(const JobHandle& job, Value payload) { (void)job_push_payload(*job.registry(), job.id(), std::move(payload)); }

Value table_value(const core::TableRef& table) {
  return Value(Object{{"schema", Value(table.schema)}, {"name", Value(table.name)}});
}

// The hint of a failure after the job created the table.
VeskError with_retarget(VeskError error, const std::string& retarget) {
  // An earlier hint stays in front: "Try again." becomes "Try again. The table t was created and
  // is empty; ...".
  error.hint = error.hint ? *error.hint + " " + retarget : retarget;
  return error;
}

// The core's answer to the run, with its progress and notices forwarded
// meanwhile in the order they came.
base::Async<core::Result<core::TransferDone>> run_core_import(const EngineContext& engine, const JobHandle& job,
                                                              std::uint64_t editing_handle,
                                                              core::PreparedImport prepared) {
  // Read now, because the rows move into the request below.
  const std::uint64_t total = prepared.rows.size();
  auto [progress, updates] = base::unbounded_channel<core::TransferProgress>();
  const std::uint64_t run_id = next_request_id(*engine);
  core::requests::ImportRows request{editing_handle, run_id, core::ImportRowsRequest{{}, std::move(prepared)},
                                     std::move(progress)};
  core::CoreReplyReceiver reply = core::send_core_request(engine->core.requests, core::CoreRequest(std::move(request)));
  track_job_request(*engine, job, run_id);
  // The core drops its sender once it is done with the request, so the
  // channel closes before (or as) the answer comes.
  bool forwarding = true;
  for (;;) {
    auto receiving = updates.recv();
    std::optional<core::TransferProgress> update = co_await std::move(receiving);
    if (!update) break;
    // After a refused payload the loop still drains the channel, since only its closing leads on
    // to the core's answer.
    if (!forwarding) continue;
    const auto* rows = std::get_if<core::TransferProgress::Rows>(&update->value);
    // An update that is not Rows is read as a Notice, and std::get throws on anything else, so a
    // further kind of update needs its own branch here.
    Value payload =
        rows != nullptr
            ? Value(Object{{"type", Value("progress")}, {"done", Value(rows->count)}, {"total", Value(total)}})
            : Value(Object{{"type", Value("notice")},
                           {"message", Value(std::get<core::TransferProgress::Notice>(update->value).text)}});
    forwarding = job_push_payload(*job.registry(), job.id(), std::move(payload));
  }
  auto awaiting = core::await_core_reply(std::move(reply));
  core::Result<core::CoreReply> answer = co_await std::move(awaiting);
  if (!answer) {
    // Recognised by its exact text, so a change of that wording must be made here too. The advice
    // is added because a worker that stopped midway leaves open what was written; an error that
    // has a hint passes unchanged.
    if (answer.error().kind == ErrorKind::Other && answer.error().message == "The database worker stopped" &&
        !answer.error().hint) {
      co_return core::fail(VeskError::other("The database worker stopped").with_hint("Verify the database before retrying."));
    }
    co_return std::unexpected(std::move(answer.error()));
  }
  if (auto* done = std::get_if<core::TransferDone>(&*answer)) co_return std::move(*done);
  co_return core::fail(VeskError::other("The database worker stopped"));
}

// Filled in only once the table exists. From then on its presence, not the success of the import,
// makes run_import_job retarget the draft.
struct CreatedTable {
  core::TableRef table;
  std::string retarget;
};

// Makes the new table. The rows go to the core unprepared: it prepares them
// against the new table's structure, read once, with the CREATE where the
// apply could read it there, else by the core just before the run.
base::Async<core::Result<core::PreparedImport>> create_target_table(const EngineContext& engine, const JobHandle& job,
                                                                   ImportJobItems& items,
                                                                   std::optional<CreatedTable>& created) {
  // The caller has checked that the validation holds a plan.
  const std::uint64_t plan_id = *items.validation.create_table_plan;
  // Nothing exists yet, so the plan is dropped and the error speaks of no table.
  if (job_cancel_requested(job)) {
    discard_schema_plan(*engine, plan_id);
    co_return core::fail(import_cancelled_error());
  }
  auto applying = apply_designer_draft(engine, ApplySchemaRequest{plan_id, true, std::nullopt});
  core::Result<SchemaApplyOutcome> applied = co_await std::move(applying);
  // Two failures are told apart: the apply could not be carried out at all, or it ran and reports
  // an error in its outcome.
  if (!applied) co_return std::unexpected(std::move(applied.error()));
  if (applied->error) co_return std::unexpected(std::move(*applied->error));
  if (!applied->created) co_return core::fail(VeskError::other(applied->message));
  discard_schema_plan(*engine, plan_id);
  // Set before the next cancel check: a cancel from here on leaves a real table behind, and the
  // caller must learn of it even though this returns an error.
  created = CreatedTable{*applied->created, import_retarget_message(applied->created->name)};
  if (job_cancel_requested(job)) co_return core::fail(import_cancelled_error().with_hint(created->retarget));

  core::PreparedImport unprepared;
  unprepared.table = created->table;
  unprepared.rows = std::move(items.validation.new_table_rows);
  if (applied->created_structure) {
    unprepared.structure = std::move(*applied->created_structure);
    unprepared.structure_current = true;
  }
  co_return unprepared;
}

// The longest the count waits for the import's own transaction to end on
// the server.
constexpr std::chrono::seconds settle_limit{15};

// The count's statements: they wait for every transaction writing the
// table to end (PostgreSQL's SHARE lock waits for each writer's ROW
// EXCLUSIVE one, MariaDB's locking read for each writer's row locks), so the
// count says what each of them left.
std::vector<core::ScriptStatement> settled_count_statements(core::EngineKind kind, const core::TableRef& table) {
  const std::string name = core::quote_qualified(kind, table);
  std::vector<std::string> texts;
  if (kind == core::EngineKind::Postgres) {
    // LOCK TABLE needs a transaction block, and PostgreSQL refuses a SHARE lock in a read-only
    // one, hence READ WRITE. The 10 second lock timeout lies below the 15 of `settle_limit`, so a
    // blocked lock normally ends with the server's own error before the count is given up. The
    // SELECT must follow the lock, or it could miss rows whose commit it should have waited for.
    texts = {"BEGIN READ WRITE", "SET LOCAL lock_timeout = '10s'", "LOCK TABLE " + name + " IN SHARE MODE",
             "SELECT COUNT(*) FROM " + name, "COMMIT"};
  } else {
    // One statement is enough: a locking read sees the latest committed rows, not an older
    // snapshot.
    texts = {"SELECT COUNT(*) FROM " + name + " LOCK IN SHARE MODE"};
  }
  std::vector<core::ScriptStatement> statements;
  for (std::string& text : texts) statements.push_back({.text = std::move(text), .start_line = 1, .end_line = 1});
  return statements;
}

// The count's events until the channel closes: the first cell of its rows,
// or the first failure.
base::Async<core::Result<std::int64_t>> read_settled_count(base::UnboundedReceiver<core::RunEvent> events,
                                                           core::CoreReplyReceiver reply) {
  // The first result or failure wins. Later events are still received, so that the channel runs to
  // its end, but no longer looked at.
  std::optional<core::Result<std::int64_t>> counted;
  for (;;) {
    std::optional<core::RunEvent> event = co_await events.recv();
    if (!event) break;
    const auto* finished = std::get_if<core::RunEvent::StatementFinished>(&event->value);
    if (!finished || counted) continue;
    // A lock timeout arrives here. Keeping the first failure reports the cause and not the errors
    // that later statements of the same transaction may give because of it.
    if (const VeskError* error = finished->result.error()) {
      counted = core::fail(*error);
      continue;
    }
    const core::StatementOutcome* outcome = finished->result.outcome();
    const auto* rows = outcome ? std::get_if<core::RowsOutcome>(&outcome->result) : nullptr;
    // Passes over statements without rows. In the PostgreSQL script BEGIN, SET and LOCK fall
    // through here, and the SELECT supplies the count.
    if (!rows || rows->rows.empty() || rows->rows.front().empty() || !rows->rows.front().front()) continue;
    const std::string& text = *rows->rows.front().front();
    std::int64_t count = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), count);
    // The whole cell must be a number: "12" gives 12, while "12x" stops before its end and is
    // refused, as is an empty text.
    counted = status == std::errc() && end == text.data() + text.size()
                  ? core::Result<std::int64_t>(count)
                  : core::fail(VeskError::other("The row count could not be read"));
  }
  auto replied = core::await_core_reply(std::move(reply));
  core::Result<core::CoreReply> answer = co_await std::move(replied);
  // A count already read outranks a failed answer, for instance when the connection drops after
  // the SELECT.
  if (counted) co_return std::move(*counted);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return core::fail(VeskError::other("The row count could not be read"));
}

// The rows the table holds, counted on a connection of its own once every
// transaction writing the table has ended, within `settle_limit`.
base::Async<core::Result<std::int64_t>> count_created_rows(const EngineContext& engine, const ImportJobItems& items,
                                                           const core::TableRef& table) {
  // The engine kind decides the count's SQL. If the handle cannot be resolved, the count ends here
  // and counted_import reports the outcome as unknown.
  auto connection = resolve_import_connection(*engine, items.core_handle);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  const std::uint64_t request_id = next_request_id(*engine);
  auto [sender, receiver] = base::unbounded_channel<core::RunEvent>();
  core::requests::RunScript request{.connection = items.editing_handle,
                                    .run_id = request_id,
                                    .transaction_commands = 1,
                                    .access = 1,
                                    .events = std::move(sender),
                                    .statements = settled_count_statements(connection->engine, table)};
  core::CoreReplyReceiver reply = core::send_core_request(engine->core.requests, core::CoreRequest(std::move(request)));
  // Index 0 is the count, the other one the timer.
  auto raced = co_await base::race(read_settled_count(std::move(receiver), std::move(reply)),
                                   engine->clock->sleep(settle_limit));
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  // The timer won, so the script is cancelled under its own request id; otherwise it could go on
  // waiting for the lock with nobody left to read the count.
  send_cancel(*engine, request_id);
  co_return core::fail(VeskError::other("The count did not end in time"));
}

// What the job says once an import into the table it created ended without
// knowing whether COMMIT took effect: what a count on another connection
// found. None of the rows: not committed. All of them: committed.
enum class CountedOutcome : std::uint8_t { NotCommitted, Committed, Unknown };

// `finding` is filled only for Unknown and ends up in the hint the user reads.
struct CountedImport {
  CountedOutcome outcome = CountedOutcome::Unknown;
  std::string finding;
};

// With a total of 500, a count of 0 gives NotCommitted and 500 gives Committed. A count of 120 or
// 501 proves neither, since others may have written to the table or deleted from it, and stays
// Unknown with both numbers in the finding.
CountedImport counted_import(const core::Result<std::int64_t>& counted, std::uint64_t total) {
  if (!counted) return {CountedOutcome::Unknown, "The table's rows could not be counted: " + counted.error().message + "."};
  if (*counted == 0) return {CountedOutcome::NotCommitted, {}};
  // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
  if (*counted >= 0 && static_cast<std::uint64_t>(*counted) == total) return {CountedOutcome::Committed, {}};
  return {CountedOutcome::Unknown, fmt::format("A count on a new connection found {} of the {} rows.", *counted, total)};
}

// Runs detached from start_import, so it takes its parameters by value and keeps them in the
// coroutine's frame. Each path posts one end for the job, after the draft has been brought to its
// final state.
base::Async<void> run_import_job(EngineContext engine, ImportJobItems items, JobHandle job) {
  // Declared first and so destroyed last among the locals, whichever way the job ends.
  RunningDraftGuard running(engine, items.draft_id);
  // Keeps the idle relock from locking editing under the import.
  ApplyActivity applying(*engine, items.core_handle);

  std::optional<CreatedTable> created;
  // Only a starting value, as a Result must hold something; both branches replace it.
  core::Result<core::PreparedImport> prepared = core::fail(VeskError::other("The database worker stopped"));
  if (items.validation.create_table_plan) {
    auto creating = create_target_table(engine, job, items, created);
    prepared = co_await std::move(creating);
  } else {
    // Without a CREATE TABLE plan the target exists, and a successful check has left its prepared
    // import here.
    prepared = std::move(*items.validation.prepared);
  }
  core::Result<core::TransferDone> outcome = core::fail(VeskError::other("The database worker stopped"));
  core::TableRef table;
  std::uint64_t total_rows = 0;
  if (prepared) {
    // Table and row count are kept aside, since the prepared import is moved into the run while
    // the count and the success message still need them.
    table = prepared->table;
    total_rows = prepared->rows.size();
    auto importing = run_core_import(engine, job, items.editing_handle, std::move(*prepared));
    outcome = co_await std::move(importing);
  } else {
    outcome = std::unexpected(std::move(prepared.error()));
  }

  // Nobody can tell whether COMMIT took effect. A table the job created
  // holds only what the import wrote, so its row count settles it.
  bool outcome_unknown = !outcome && outcome.error().kind == ErrorKind::OutcomeUnknown;
  std::optional<CountedImport> counted;
  if (outcome_unknown && created) {
    auto counting = count_created_rows(engine, items, created->table);
    counted = counted_import(co_await std::move(counting), total_rows);
    if (counted->outcome == CountedOutcome::Committed) {
      // Every row was found, so the error becomes a success and the job goes on as if COMMIT had
      // been answered.
      outcome = core::TransferDone{fmt::format("Imported {} rows in one committed transaction. The connection dropped "
                                               "as COMMIT was answered; a count on a new connection found every row.",
                                               total_rows),
                                   total_rows};
      outcome_unknown = false;
    } else if (counted->outcome == CountedOutcome::NotCommitted) {
      // The kind stays Lost, so editing is still locked again below. Clearing `outcome_unknown`
      // lets the draft start again without first reading the table.
      VeskError lost(ErrorKind::Lost, "The connection dropped while committing. The import was not committed: the "
                                      "table it created is empty.");
      // Taken out before `outcome` is overwritten, which would destroy it.
      lost.detail = std::move(outcome.error().detail);
      outcome = std::unexpected(std::move(lost).with_hint("Your source and mappings are kept."));
      outcome_unknown = false;
    }
  }
  // The database work is over, count included. The hold ends before the relock timer is rearmed or
  // the handle relocked below.
  applying.end();

  if (outcome) {
    {
      // The braces release the drafts' mutex before anything is published.
      ImportDrafts& drafts = *engine->import_drafts;
      std::lock_guard guard(drafts.mutex);
      remove_import_draft(*engine, drafts.drafts, items.draft_id);
    }
    rearm_relock_timer(engine, items.core_handle);
    publish_table_state(*engine, TableChange{items.core_handle, table_key(items.core_handle, table.schema, table.name), true});
    push(job, Value(Object{{"type", Value("imported")},
                           {"rows", Value(outcome->rows)},
                           {"message", Value(outcome->message)},
                           {"table", table_value(table)},
                           {"created", Value(created.has_value())}}));
    engine->jobs->post(job.id(), JobOutcome::completed());
    co_return;
  }

  VeskError error = std::move(outcome.error());
  // Three cases: with the outcome in doubt the hint is written anew and avoids the word empty; a
  // hint that already ends with the retarget text, as after a cancel just behind the CREATE, stays
  // as it is; any other failure gets the text appended.
  if (created && outcome_unknown) {
    // Nothing is claimed about what the table holds.
    std::string retarget = import_created_message(created->table.name);
    // Holds a finding whenever this is reached, because the two settled results have cleared
    // `outcome_unknown`.
    if (counted) retarget += " " + counted->finding;
    error.hint = std::string("Verify the database before retrying. Your source and mappings are kept. ") + retarget;
  } else if (created && !(error.hint && error.hint->ends_with(created->retarget))) {
    error = with_retarget(std::move(error), created->retarget);
  }
  if (error.kind == ErrorKind::Lost || error.kind == ErrorKind::OutcomeUnknown) {
    // Nobody can tell what reached the database: editing locks again.
    if (items.editing_handle == items.core_handle || editing_allowed(*engine, items.core_handle) == items.editing_handle) {
      // Skipped if editing has meanwhile moved to another handle, so a late failure does not lock
      // a session this import did not use.
      relock_handle(*engine, items.core_handle);
    }
  }
  {
    ImportDrafts& drafts = *engine->import_drafts;
    std::lock_guard guard(drafts.mutex);
    if (ImportDraft* draft = find_import_draft(drafts.drafts, items.draft_id)) {
      // Not left to the guard, which acts only after the job's end is posted: a retry made on
      // seeing that end would be told that the import is still running.
      draft->running = false;
      draft->running_bytes = 0;
      // A fresh number from the request counter marks this moment, so a read of the table that
      // began earlier does not count as having settled the outcome.
      if (outcome_unknown) draft->outcome_unknown_since = next_request_id(*engine);
      if (created) {
        // Left as New, the next attempt would try to create a table that is already there.
        draft->target = ImportTarget{ImportTarget::Existing{created->table.schema, created->table.name}};
        draft->mapping.clear();
        const std::size_t columns = draft->source ? draft->source->headers.size() : 0;
        // Source columns are mapped in order: three headers give the sources 0, 1 and 2. The old
        // mapping was made for the earlier target.
        for (std::uint32_t i = 0; i < columns; ++i) draft->mapping.push_back(MappingEntry::source(i));
        // Without key columns the mode is Append.
        draft->mode = ImportMode{};
        // Tells holders of the earlier revision that target, mapping and mode have changed. The
        // validation went with the job, so the draft needs a new check before it can start.
        ++draft->revision;
      }
      // A running draft is not removed when its connection closes, so that is made up for here,
      // after `running` is cleared. `draft` dangles after the removal and must not be used again.
      if (!import_draft_connection_current(*engine, *draft)) remove_import_draft(*engine, drafts.drafts, items.draft_id);
    }
  }
  // Read before `error` is moved into the job's outcome.
  const bool cancelled = error.kind == ErrorKind::Cancelled;
  if (created) {
    const std::string name = core::truncate_with_ellipsis(created->table.name, shown_table_chars);
    // The message shows the shortened name while "table" carries the full one. It calls the table
    // empty unless the outcome is in doubt.
    push(job, Value(Object{{"type", Value("retargeted")},
                           {"table", table_value(created->table)},
                           {"created", Value(true)},
                           {"cancelled", Value(cancelled)},
                           {"message", Value(fmt::format("{} The {}table {} was created and the import now targets it.",
                                                         cancelled ? "Import canceled." : "The import failed.",
                                                         outcome_unknown ? "" : "empty ", name))}}));
  }
  engine->jobs->post(job.id(), cancelled ? JobOutcome::cancelled() : JobOutcome::failed(std::move(error)));
}

}  // namespace

// Says nothing about rows, so it also suits an import whose COMMIT is in doubt.
std::string import_created_message(std::string_view table_name) {
  return fmt::format("The table {} was created; the import now targets it.",
                     core::truncate_with_ellipsis(table_name, shown_table_chars));
}

// The job compares the end of a hint with this text, so the hint and the stored copy must both
// come from here.
std::string import_retarget_message(std::string_view table_name) {
  return fmt::format("The table {} was created and is empty; the import now targets it.",
                     core::truncate_with_ellipsis(table_name, shown_table_chars));
}

// Makes every check and takes the validation in one hold of the drafts' mutex, so two starts of
// the same draft cannot both pass. Nothing is awaited under the lock. The returned id is that of
// the job, which may still be running.
base::Async<core::Result<std::uint64_t>> start_import(EngineContext engine, std::uint64_t draft_id) {
  ImportJobItems items;
  items.draft_id = draft_id;
  // Carries the outdated plan out of the locked block, to be discarded once the mutex is free.
  std::optional<std::uint64_t> stale_plan;
  core::Result<void> refused;
  {
    ImportDrafts& table = *engine->import_drafts;
    std::lock_guard guard(table.mutex);
    auto found = checked_import_draft(*engine, table.drafts, draft_id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    ImportDraft& draft = **found;
    if (draft.running) co_return core::fail(import_running_error());
    // Starting again now could write the same rows twice.
    if (draft.outcome_unknown_since) co_return core::fail(import_outcome_in_doubt_error());
    const std::optional<std::uint64_t> editing = editing_allowed(*engine, draft.core_handle);
    if (!editing) {
      co_return core::fail(VeskError(ErrorKind::ReadOnly,
                                     "Editing is locked or disconnected. Preview remains available; unlock the "
                                     "connection before importing."));
    }
    if (!draft.validation) {
      co_return core::fail(
          VeskError::other("Validate this import before importing").with_hint("Your source and mappings are kept."));
    }
    // A check made at version 7 no longer holds at 8, even if the change concerned another table:
    // the comparison knows only the version of the whole catalog.
    if (draft.validation->catalog_version != catalog_version(*engine, draft.core_handle)) {
      // The outdated validation is removed, so further starts ask for a new check.
      stale_plan = std::exchange(draft.validation, std::nullopt)->create_table_plan;
      refused = core::fail(VeskError(ErrorKind::Conflict, "The table structure changed. Validate this import again.")
                               .with_hint("Your source and mappings are kept."));
    } else {
      draft.running = true;
      // The checked rows leave the draft with the validation but stay in memory, so their size is
      // noted separately for the import budget.
      draft.running_bytes = draft.validation->checked_bytes;
      // A validation serves one run only; after a failure the draft must be checked again.
      items.validation = std::move(*std::exchange(draft.validation, std::nullopt));
      items.core_handle = draft.core_handle;
      // The job stays on the editing handle that was allowed at this moment.
      items.editing_handle = *editing;
    }
  }
  if (!refused) {
    if (stale_plan) discard_schema_plan(*engine, *stale_plan);
    co_return std::unexpected(std::move(refused.error()));
  }
  rearm_relock_timer(engine, items.core_handle);
  JobHandle job = engine->jobs->start(JobKind{JobKind::Tag::Import, {}}, JobScope{items.core_handle, std::nullopt, std::nullopt});
  // Read before the handle is moved into the job.
  const std::uint64_t job_id = job.id();
  // Copied first, because `engine` is moved in the same call that needs the executor, and the
  // order in which arguments are evaluated is not fixed.
  boost::asio::any_io_executor executor = engine->executor;
  (void)base::spawn(executor, run_import_job(std::move(engine), std::move(items), std::move(job)));
  co_return job_id;
}

}  // namespace vesk::engine
