#pragma once
// Running a prepared import as one transaction on its connection.

#include <cstdint>
#include <optional>
#include <span>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"
#include "core/run/run_event.h"
#include "core/transfer/import/import_statements.h"
#include "core/transfer/transfer_done.h"
#include "core/transfer/transfer_progress.h"

namespace vesk::core {

// What the statement events of an import have told so far.
struct ImportRunState {
  std::uint64_t rows_done = 0;
  bool commit_reached = false;
  std::optional<VeskError> first_failure;  // only the first is kept
};

// Applies one statement event of the import's run. Statements are numbered
// BEGIN 0, the batches 1 to m, COMMIT m + 1. Progress goes out when the
// count of thousands changes and at the last row; a closed progress channel
// is ignored.
void handle_import_event(const RunEvent& event, std::span<const std::uint64_t> batch_rows, ImportRunState& state,
                         const base::UnboundedSender<TransferProgress>& progress);

// Checks that the connection may write and the table is unchanged since the
// import was prepared, prepares it again and runs its statements. An import
// without statements (its table, rows and key only) is prepared here against
// the structure read for that check.
base::Async<Result<TransferDone>> run_import_job(EngineHandle engine, PreparedImport prepared,
                                                 base::CancelHandle cancel,
                                                 base::UnboundedSender<TransferProgress> progress);

}  // namespace vesk::core
