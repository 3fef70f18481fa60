#pragma once
// The table export: every row of a table, a filtered part of it or the rows
// the owner selected, written to a temporary file beside the destination and
// moved over it only when everything succeeded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/catalog/table_ref.h"
#include "core/dialect/filter.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"
#include "core/transfer/encode/cell_encoders.h"
#include "core/transfer/export/export_file_writer.h"
#include "core/transfer/transfer_done.h"
#include "core/transfer/transfer_progress.h"

namespace vesk::core {

// What the owner asked to export. (The engine's `ExportRequest` is the
// narrower record of one export read.)
struct TableExportRequest {
  std::string connection_key;
  TableRef table;
  TableFilter filter;  // empty for the whole table
  // Selected rows only: the table's column names when the rows were selected,
  // and the rows, one optional text per such column (absent = NULL).
  std::optional<std::vector<std::string>> selected_columns;
  std::optional<std::vector<std::vector<std::optional<std::string>>>> selected_rows;
  ExportFormat format = ExportFormat::Csv;
  std::string destination;  // absolute
  ExportOptions options;
};

// Batches of rows in flight between the database and the file (about a
// thousand rows, or a megabyte of cells); the database side waits when the
// file falls behind, so a slow disk cannot make memory grow.
inline constexpr std::size_t export_row_channel_capacity = 4;
// Selected rows are read this many keys per export call.
inline constexpr std::size_t export_keys_per_read = 100;

// A MySQL spatial column, which an INSERT cannot carry as text.
bool has_spatial_column(std::span<const ExportColumn> columns);

// The columns that have a key position, with their positions, in column order.
std::vector<std::pair<std::size_t, const ExportColumn*>> key_column_positions(std::span<const ExportColumn> columns);

base::Async<Result<TransferDone>> run_export_job(EngineHandle engine, TableExportRequest request,
                                                 base::CancelHandle cancel,
                                                 base::UnboundedSender<TransferProgress> progress);

}  // namespace vesk::core
