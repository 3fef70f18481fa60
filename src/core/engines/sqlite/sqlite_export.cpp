// A table's rows for an export writer, read on a connection that leaves the
// pool for the export and is closed at its end.

#include <sqlite3.h>

#include <chrono>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/catalog/export_rows.h"
#include "core/dialect/table_queries.h"
#include "core/engines/sqlite/sqlite_calls.h"
#include "core/engines/sqlite/sqlite_engine.h"
#include "core/error/db_error_mapping.h"
#include "core/timeout/timed_query.h"
#include "core/transfer/transfer_progress.h"

namespace vesk::core {

namespace {

// Rows are read from SQLite one writer batch per blocking call: memory
// stays bounded by the batch, and a cancel is seen between batches.
constexpr std::uint64_t export_progress_every = 1000;

VeskError export_canceled() { return VeskError(ErrorKind::Cancelled, "Export canceled"); }

bool is_hex_digits(std::string_view text) {
  if (text.size() % 2 != 0) return false;
  for (char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

// The export query gives the n values first, then the n storage classes.
Result<void> add_export_row(ExportRows& out, const SqliteValueRow& row, std::size_t exported) {
  for (std::size_t i = 0; i < exported; ++i) {
    const SqliteValue& value = row[i];
    if (value.is_null()) {
      out.add_null();
      continue;
    }
    const std::string& storage_class = row[exported + i].bytes;
    if (storage_class == "blob") {
      if (!is_hex_digits(value.bytes)) {
        return fail(VeskError(ErrorKind::Other, "The engine returned invalid binary bytes"));
      }
      out.add_cell(ExportCell::Kind::Hex, value.bytes);
    } else if (storage_class == "integer" || storage_class == "real") {
      // Written as the number it is: a column without a type keeps the
      // storage class it had.
      out.add_cell(ExportCell::Kind::Number, value.bytes);
    } else {
      out.add_cell(ExportCell::Kind::Text, value.bytes);
    }
  }
  out.end_row();
  return {};
}

base::Async<Result<void>> stream_rows(SqliteConnection& connection, TableQuery query, std::size_t exported,
                                      base::CancelHandle cancel, base::BoundedSender<ExportRows>& rows,
                                      base::UnboundedSender<TransferProgress>& progress) {
  if (cancel.is_cancelled()) co_return fail(export_canceled());
  TextParams params(query.params.begin(), query.params.end());
  auto opened = co_await base::until_cancelled(cancel, open_cursor(connection, std::move(query.sql), std::move(params)));
  if (!opened) co_return fail(export_canceled());
  auto& cursor = *opened;
  if (!cursor) co_return fail(map_db_error(std::move(cursor.error())));

  std::uint64_t sent = 0;
  for (;;) {
    if (cancel.is_cancelled()) co_return fail(export_canceled());
    auto fetched = co_await base::until_cancelled(cancel, next_rows(connection, *cursor, ExportRows::batch_rows));
    if (!fetched) co_return fail(export_canceled());
    auto& batch = *fetched;
    if (!batch) co_return fail(map_db_error(std::move(batch.error())));
    if (batch->empty()) co_return Result<void>();
    ExportRows out;
    for (const auto& row : *batch) {
      if (row.size() < exported * 2) {
        co_return fail(map_db_error(DbClientError::decode("the export query gave too few columns",
                                                          "error occurred while reading an export row")));
      }
      if (auto added = add_export_row(out, row, exported); !added) co_return fail(std::move(added.error()));
    }
    const std::uint64_t before = sent;
    sent += out.size();
    if (cancel.is_cancelled()) co_return fail(export_canceled());
    auto delivered = co_await base::until_cancelled(cancel, rows.send(std::move(out)));
    if (!delivered) co_return fail(export_canceled());
    if (!*delivered) co_return fail(VeskError(ErrorKind::Other, "The export writer stopped"));
    for (std::uint64_t at = (before / export_progress_every + 1) * export_progress_every; at <= sent;
         at += export_progress_every) {
      progress.send(TransferProgress::rows(at));
    }
  }
}

}  // namespace

base::Async<Result<void>> SqliteEngine::export_rows(TableRef table, std::vector<GridColumn> columns,
                                                    const ExportRequest& request, base::CancelHandle cancel,
                                                    base::BoundedSender<ExportRows> rows,
                                                    base::UnboundedSender<TransferProgress> progress) {
  auto query = export_select_sql(SqlDialect::Sqlite, table, columns, request);
  if (!query) co_return fail(std::move(query.error()));
  auto pooled = co_await timed_query_sqlite(pool_);
  if (!pooled) co_return fail(std::move(pooled.error()));
  // The export's connection never goes back: a cancel may leave its
  // statement running, and closing the connection is what ends it.
  SqliteConnection connection = std::move(*pooled).detach();
  auto streamed =
      co_await stream_rows(connection, std::move(*query), columns.size(), std::move(cancel), rows, progress);
  connection.close();
  co_return streamed;
}

}  // namespace vesk::core
