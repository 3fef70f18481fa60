#pragma once
// Running one statement again for a held result on the tab that holds its
// run: the tab's busy mark for the work, the statement in the tab's SQL
// session (or on its connection when it has none), and the tab's session
// bookkeeping from what the core reports back.

#include <cstdint>
#include <string>

#include "base/async/async.h"
#include "base/async/mpsc_channel.h"
#include "core/bridge/core_request.h"
#include "core/engine/row_stream.h"
#include "core/error/vesk_error.h"
#include "engine/results/held_result_source.h"
#include "engine/runs/run_record.h"
#include "engine/runs/tab_busy_guard.h"
#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"

namespace vesk::engine {

inline constexpr std::string_view stopped_message = "Stopped";

// Takes the tab's busy mark with a fresh token, unless the tab no longer
// holds the run, is orphaned or is busy with a live job.
core::Result<TabBusyGuard> mark_tab_busy_for_result(const EngineContext& engine, std::uint64_t run_id,
                                                    const HeldResultSource& source);

// Names the job in the tab's busy mark while the mark holds `token`, then
// publishes the tab's marks.
void set_busy_job(const EngineContext& engine, std::uint64_t conn, std::uint64_t tab, std::uint64_t token,
                  std::uint64_t job_id);

// Runs `sql` for the tab (the source's token set) and gives the statement's
// result: an error, or the last result the statement left. A stop of the
// job reads "Stopped" (kind Cancelled) unless rows had already come back.
base::Async<core::Result<StatementOutcome>> run_on_tab_session(EngineContext engine, const HeldResultSource& source,
                                                               const JobHandle& job, std::string sql);

// The rows of one reading of a statement for the tab, on their way from the
// core a piece at a time.
struct TabRowStream {
  base::BoundedReceiver<core::RowPiece> pieces;
  core::CoreReplyReceiver reply;
};

// Starts reading `sql` once for the tab (the source's token set): in the
// tab's SQL session, or on its connection when it has none. Stopping the
// job stops the statement.
TabRowStream start_tab_row_stream(const EngineContext& engine, const HeldResultSource& source, const JobHandle& job,
                                  std::string sql);

// Ends the reading: closes the pieces' receiver, which stops a statement
// still sending, waits for the core's answer and keeps the tab's session
// bookkeeping; gives the rows the core handed over. A stop of the job reads
// "Stopped" (kind Cancelled).
base::Async<core::Result<std::uint64_t>> end_tab_row_stream(EngineContext engine, const HeldResultSource& source,
                                                            const JobHandle& job, TabRowStream& stream);

// The session's transaction as the core reported it, kept only while the
// tab still has that session and the source's busy token; a closed state
// also closes the session in the core.
void record_session_state(const EngineContext& engine, const HeldResultSource& source, std::uint64_t session,
                          TransactionState state, std::uint64_t pending_statements);

// The session's connection is gone: the tab forgets the session, and an
// open or failed transaction becomes closed with its notice.
void drop_lost_tab_session(const EngineContext& engine, const HeldResultSource& source, std::uint64_t session);

bool tab_entry_exists(const EngineState& engine, std::uint64_t conn, std::uint64_t tab);

// How a re-reading job ends for `result`: completed, cancelled for kind
// Cancelled, failed with the error otherwise.
JobOutcome reread_job_outcome(const core::Result<void>& result);

}  // namespace vesk::engine
