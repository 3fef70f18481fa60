#pragma once  // Notes on this area: docs/core/transfer.md
// The body of the core's two long transfer requests: running a prepared
// import, and exporting a table to a file.

#include <cstdint>
#include <string>
#include <variant>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/engine/open_connections.h"
#include "core/transfer/export/table_export_job.h"
#include "core/transfer/import/import_statements.h"
#include "core/transfer/transfer_done.h"

namespace vesk::core {

struct ImportRowsRequest {
  std::string connection_key;
  PreparedImport prepared;  // as preparing it answered
};

using TransferRequest = std::variant<ImportRowsRequest, TableExportRequest>;

// Finds the connection, then runs the import or the export, telling the rows
// done so far on `progress`.
base::Async<Result<TransferDone>> run_transfer_job(TransferRequest request, const OpenConnections& connections,
                                                   base::CancelHandle cancel,
                                                   base::UnboundedSender<TransferProgress> progress);

}  // namespace vesk::core
