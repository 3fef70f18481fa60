/*
 * Picks the job by the alternative the request holds and hands it the engine handle, the cancel
 * handle and the progress sender. A connection that is not open ends the call before either job
 * starts.
 */
#include "core/transfer/transfer_job.h"

#include "core/transfer/import/import_run.h"

namespace vesk::core {

base::Async<Result<TransferDone>> run_transfer_job(TransferRequest request, const OpenConnections& connections,
                                                   base::CancelHandle cancel,
                                                   base::UnboundedSender<TransferProgress> progress) {
  if (auto* import = std::get_if<ImportRowsRequest>(&request)) {
    Result<EngineHandle> engine = connections.find_open_connection(import->connection_key);
    if (!engine) co_return fail(std::move(engine.error()));
    // Only `prepared` is moved out, after the key has served for the lookup.
    co_return co_await run_import_job(std::move(*engine), std::move(import->prepared), std::move(cancel),
                                      std::move(progress));
  }
  // The variant has just two alternatives, so what is not an import is an export.
  auto& exported = std::get<TableExportRequest>(request);
  Result<EngineHandle> engine = connections.find_open_connection(exported.connection_key);
  if (!engine) co_return fail(std::move(engine.error()));
  co_return co_await run_export_job(std::move(*engine), std::move(exported), std::move(cancel), std::move(progress));
}

}  // namespace vesk::core
