#pragma once
// The file of a table export, written from the rows of the export's row
// channel into the temporary file the export job named.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/export_rows.h"
#include "core/catalog/grid_column.h"
#include "core/catalog/table_ref.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "core/transfer/encode/cell_encoders.h"
#include "core/transfer/transfer_progress.h"

namespace vesk::core {

// An exported column is a grid column: name, type, key position, generated,
// nullable and value class.
using ExportColumn = GridColumn;

// Turns rows into the bytes of one export file; the writer adds the file.
class ExportEncoder {
 public:
  ExportEncoder(std::vector<ExportColumn> columns, TableRef table, EngineKind kind, ExportFormat format,
                ExportOptions options, bool override_identity);

  void preamble(std::string& out) const;
  void row(std::string& out, ExportRows::RowView row);
  void finish(std::string& out) const;
  // CSV and JSON: how many texts held bytes that are not UTF-8, written
  // with U+FFFD in their place (the app's import reads only UTF-8).
  std::uint64_t invalid_texts() const { return invalid_texts_; }

 private:
  ExportCellView readable(ExportCellView cell);
  void csv_row(std::string& out, ExportRows::RowView row);
  void json_row(std::string& out, ExportRows::RowView row);
  void sql_row(std::string& out, ExportRows::RowView row);

  std::vector<ExportColumn> columns_;
  std::vector<std::string> json_keys_;  // each column name as a JSON string
  std::string quoted_table_;
  EngineKind kind_;
  ExportFormat format_;
  ExportOptions options_;
  bool override_identity_;
  bool first_json_row_ = true;
  std::string sql_names_;  // scratch texts of the row being written
  std::string sql_values_;
  std::string replaced_;
  std::uint64_t invalid_texts_ = 0;
};

struct ExportFileInput {
  std::string temporary_path;  // created here; it must not exist yet
  std::vector<ExportColumn> columns;
  TableRef table;
  EngineKind kind = EngineKind::Postgres;
  ExportFormat format = ExportFormat::Csv;
  ExportOptions options;
  bool override_identity = false;  // PostgreSQL: an identity column is written
  base::CancelHandle cancel;
  base::BoundedReceiver<ExportRows> rows;
  // Where the notice of texts that were not UTF-8 goes.
  std::optional<base::UnboundedSender<TransferProgress>> progress;
};

// The notice of `count` texts written with U+FFFD in place of bytes that
// are not UTF-8.
std::string invalid_text_notice(std::uint64_t count);

// Writes until the channel is closed and empty, then makes the data durable;
// answers the number of rows written. File work runs on the blocking pool.
// Whatever the ending the file is closed; the caller removes it on failure.
base::Async<Result<std::uint64_t>> write_export_file(ExportFileInput input);

// The settings an SQL export of `kind` begins with, so that its statements
// read back as the values they were written from: PostgreSQL's client
// encoding, MySQL's time zone (the export reads TIMESTAMP values in UTC).
std::string_view sql_export_preamble(EngineKind kind);

// "Could not write export file: " and the system's text.
VeskError export_write_error(const std::error_code& error);

}  // namespace vesk::core
