/*
 * Runs a prepared import as BEGIN, its batches and COMMIT, and turns the run's events into
 * progress, a row count and one final result. The job first compares the table with the structure
 * the import was prepared against, or prepares the import on the spot when it has no statements.
 * The run and the reader of its events then go side by side, sharing one state object. That state,
 * more than the run's own summary, decides whether the import is reported as committed, failed or
 * of unknown outcome, so the events must all be applied before it is read.
 */
#include "core/transfer/import/import_run.h"

#include <algorithm>
#include <numeric>
#include <variant>
#include <vector>

#include "base/async/race.h"
#include "core/dialect/quoting.h"
#include "core/error/read_only_error.h"
#include "core/run/import_script.h"
#include "core/run/listener_gone.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

namespace {

// Asked only about an error of the COMMIT statement itself; a kind outside this list keeps its own
// name.
bool commit_outcome_unknown(ErrorKind kind) {
  // A COMMIT that was cut off (or cancelled, or lost its TLS session) may
  // have been applied by the server all the same.
  switch (kind) {
    case ErrorKind::Unreachable:
    case ErrorKind::Lost:
    case ErrorKind::OutcomeUnknown:
    case ErrorKind::Tls:
    case ErrorKind::Cancelled: return true;
    default: return false;
  }
}

// Names the rows a failed statement was writing, counted from 1. With batches of 1000, 1000 and
// 500, index 2 has one batch done, so the message says rows 1001 to 2000. A batch of one row gets
// the singular form.
VeskError import_failure(const VeskError& error, std::size_t index, std::span<const std::uint64_t> batch_rows) {
  const std::size_t m = batch_rows.size();
  ErrorKind kind = error.kind;
  std::string message;
  if (index == m + 1) {
    message = "Commit outcome could not be confirmed: " + error.message;
    if (commit_outcome_unknown(kind)) kind = ErrorKind::OutcomeUnknown;
  } else {
    // Index 0 is BEGIN, which has no batch before it; testing for it first keeps the unsigned
    // subtraction from wrapping.
    const std::size_t done_batches = index == 0 ? 0 : std::min(m, index - 1);
    const std::uint64_t before = std::accumulate(batch_rows.begin(), batch_rows.begin() + done_batches, std::uint64_t{0});
    const std::uint64_t first = before + 1;
    if (index >= 1 && index <= m && batch_rows[index - 1] > 1) {
      message = "Import rows " + std::to_string(first) + " to " + std::to_string(before + batch_rows[index - 1]) + ": " +
                error.message;
    } else {
      message = "Import row " + std::to_string(first) + ": " + error.message;
    }
  }
  VeskError failure(kind, std::move(message));
  failure.detail = error.detail;
  failure.server = error.server;
  return failure;
}

base::Async<void> relay_import_events(base::UnboundedReceiver<RunEvent>& events,
                                      std::span<const std::uint64_t> batch_rows, ImportRunState& state,
                                      const base::UnboundedSender<TransferProgress>& progress) {
  while (std::optional<RunEvent> event = co_await events.recv()) handle_import_event(*event, batch_rows, state, progress);
  // The job takes its result from the run's side of the race, so this side must not finish first,
  // even when the channel closes early.
  co_await wait_forever();
}

// The import's statements, with each batch also at hand as a bound
// statement. A plain function: GCC 12 destroys twice a lambda with
// non-trivial captures made inside a coroutine.
ImportScript import_script(EngineKind kind, const PreparedImport& prepared, std::span<const ScriptStatement> statements,
                           std::span<const std::uint64_t> batch_rows) {
  std::vector<std::size_t> starts;
  starts.reserve(batch_rows.size());
  std::size_t start = 0;
  for (const std::uint64_t rows : batch_rows) {
    starts.push_back(start);
    start += rows;
  }
  // Pointers, so the rows are not copied into the callable. `prepared`, and the storage behind
  // both spans, must stay in place for as long as the script is used.
  const TableStructure* structure = &prepared.structure;
  const ImportRowSet* rows = &prepared.rows;
  const std::optional<std::vector<std::string>>* key_columns = &prepared.key_columns;
  return ImportScript{statements, [kind, table = quote_qualified(kind, prepared.table), structure, rows, key_columns,
                                   starts = std::move(starts), batch_rows](std::size_t index) {
                        // Statement 1 is the first batch. Batches of 1000, 1000 and 500 start at
                        // 0, 1000 and 2000, so index 3 binds the places from 2000 up to 2500.
                        const std::size_t batch = index - 1;
                        return bound_import_insert(kind, table, *structure, *rows,
                                                   ImportBatch{starts[batch], starts[batch] + batch_rows[batch]},
                                                   *key_columns);
                      }};
}

}  // namespace

void handle_import_event(const RunEvent& event, std::span<const std::uint64_t> batch_rows, ImportRunState& state,
                         const base::UnboundedSender<TransferProgress>& progress) {
  const auto* finished = std::get_if<RunEvent::StatementFinished>(&event.value);
  if (!finished) return;
  const std::size_t m = batch_rows.size();
  const std::size_t i = finished->index;
  if (finished->result.outcome()) {
    if (i == m + 1) {
      state.commit_reached = true;
    } else if (i >= 1 && i <= m) {
      const std::uint64_t total = std::accumulate(batch_rows.begin(), batch_rows.end(), std::uint64_t{0});
      const std::uint64_t old = state.rows_done;
      state.rows_done = old + batch_rows[i - 1];
      // Going from 1500 to 1900 rows stays within the same thousand and sends nothing; going on to
      // 2100 does send, as does reaching the total.
      if (state.rows_done == total || old / 1000 != state.rows_done / 1000) {
        progress.send(TransferProgress::rows(state.rows_done));
      }
    }
    return;
  }
  if (const VeskError* error = finished->result.error(); error && !state.first_failure) {
    state.first_failure = import_failure(*error, i, batch_rows);
  }
}

// The parameters are taken by value because a coroutine may be suspended long after its caller's
// own objects are gone.
base::Async<Result<TransferDone>> run_import_job(EngineHandle engine, PreparedImport prepared,
                                                 base::CancelHandle cancel,
                                                 base::UnboundedSender<TransferProgress> progress) {
  if (engine->read_only()) co_return fail(read_only_error());
  // Both steps are passed over only for an import without statements whose structure is marked as
  // current.
  if (!prepared.statements.empty() || !prepared.structure_current) {
    if (Result<void> atomic = co_await engine->check_atomic_edits(prepared.table); !atomic) {
      co_return fail(std::move(atomic.error()));
    }
    Result<TableStructure> structure = co_await engine->table_structure(prepared.table);
    if (!structure) co_return fail(std::move(structure.error()));
    if (prepared.statements.empty()) {
      prepared.structure = std::move(*structure);
    } else if (!table_structure_eq(*structure, prepared.structure)) {
      co_return fail(VeskError::other("The table structure changed. Validate this import again."));
    }
  }
  if (prepared.statements.empty()) {
    // Not prepared yet (a table the job has just made): prepared here, against
    // the structure just read (or read with the table's CREATE, its storage
    // engine checked there), so the table is read once.
    Result<PreparedImport> now = prepare_import(engine->kind(), std::move(prepared.table), std::move(prepared.structure),
                                                std::move(prepared.rows), std::move(prepared.key_columns));
    if (!now) co_return fail(std::move(now.error()));
    // The members were moved into the call above, so the whole object is replaced before it is
    // used again.
    prepared = std::move(*now);
  }
  // The structure the rows were checked and written against is unchanged, so
  // preparing them again would give the same statements: they run as they
  // were prepared.
  std::vector<ScriptStatement> statements;
  statements.reserve(prepared.statements.size());
  for (ImportStatement& statement : prepared.statements) statements.push_back({std::move(statement.sql), 1, 1});
  // Kept in this frame until the end: the script and the event reader hold spans over it and over
  // `statements`.
  const std::vector<std::uint64_t> batch_rows = std::move(prepared.batch_rows);
  const ImportScript script = import_script(engine->kind(), prepared, statements, batch_rows);

  ImportRunState state;
  auto [event_sender, events] = base::unbounded_channel<RunEvent>();
  // Transaction commands allowed (the import's own BEGIN and COMMIT), and a
  // writing run.
  auto* runner = dynamic_cast<ImportRunner*>(engine.get());
  auto running = runner != nullptr ? runner->run_import(script, cancel, std::move(event_sender))
                                   : engine->run_script(statements, 1, 2, cancel, std::move(event_sender));
  auto raced = co_await base::race(std::move(running), relay_import_events(events, batch_rows, state, progress));
  // Events may still be queued when the run wins the race. They are drained next, or a finished
  // COMMIT could go unseen and a committed import be reported as failed.
  Result<RunSummary> summary = std::get<0>(std::move(raced));
  while (auto event = events.try_recv()) handle_import_event(*event, batch_rows, state, progress);

  if (!summary) co_return fail(std::move(summary.error()));
  // Tested before the failure and the cancel, so a cancel that arrives after COMMIT finished still
  // reports the committed rows.
  if (state.commit_reached) {
    co_return TransferDone{"Imported " + std::to_string(state.rows_done) + " rows in one committed transaction",
                           state.rows_done};
  }
  // Comes before the cancelled case because a cancelled COMMIT is recorded here as an unknown
  // outcome, and must not be reported as not committed.
  if (state.first_failure) {
    // Read before the error is moved from in the next statement.
    const bool unknown = state.first_failure->kind == ErrorKind::OutcomeUnknown;
    co_return fail(std::move(*state.first_failure)
                       .with_hint(unknown ? "Verify the database before retrying. Your source and mappings are kept."
                                          : "The import transaction was not committed. Your source and mappings are kept."));
  }
  if (summary->cancelled) {
    co_return fail(VeskError(ErrorKind::Cancelled, "Import canceled. The transaction was not committed."));
  }
  co_return fail(VeskError::other("The import did not reach COMMIT"));
}

}  // namespace vesk::core
