#pragma once

#include <functional>
#include <span>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/run/run_loop.h"
#include "core/run/sql_session.h"

namespace vesk::core {

// An engine's script run on a connection of its own, from opening to
// closing: the opening is raced against the cancel (a cancel already
// requested wins, and then nothing reaches the server), the loop runs, a
// transaction the script left open is rolled back with a warning, and the
// connection is closed within a second. Fails only when the connection
// cannot be opened. Finishes `cancel` on every path. `writer`, when set,
// runs the statements of the writable run (see `StatementWriter`); `keeping`
// says what the run keeps of its rows.
base::Async<Result<RunSummary>> run_script_on_fresh_connection(base::Async<Result<OpenedRunConnection>> open,
                                                               std::span<const ScriptStatement> statements,
                                                               RunOptions options, base::CancelHandle cancel,
                                                               base::UnboundedSender<RunEvent> events,
                                                               StatementWriter writer = {}, RowKeeping keeping = {});

// Ends a lent connection's part in a run: the run's summary, and whether a
// stop was asked for at any time (a cancel sent to the server may still
// land after the run). Gives the connection back to its owner, or closes it.
using LentConnectionEnd = std::function<base::Async<void>(RunConnection& connection, const RunSummary& summary,
                                                          bool stop_asked)>;

// As `run_script_on_fresh_connection` on a connection lent for the run (a
// pooled one): `end` takes the place of the close, on every path once the
// connection is held.
base::Async<Result<RunSummary>> run_script_on_lent_connection(base::Async<Result<OpenedRunConnection>> open,
                                                              std::span<const ScriptStatement> statements,
                                                              RunOptions options, base::CancelHandle cancel,
                                                              base::UnboundedSender<RunEvent> events,
                                                              StatementWriter writer, LentConnectionEnd end);

}  // namespace vesk::core
