// A table export streamed row by row into the export writer's bounded
// channel, on a connection taken out of the pool for the export alone.

#include <variant>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "base/async/race.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/table_queries.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/error/db_error_mapping.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

constexpr std::uint64_t progress_every = 1000;

VeskError export_canceled_error() { return VeskError(ErrorKind::Cancelled, "Export canceled"); }

VeskError writer_stopped_error() { return VeskError(ErrorKind::Other, "The export writer stopped"); }

VeskError invalid_binary_error() { return VeskError(ErrorKind::Other, "The engine returned invalid binary bytes"); }

bool is_even_hex(std::string_view text) {
  if (text.size() % 2 != 0) return false;
  for (const char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

Result<ExportRow> export_row(const PgResult& result, const std::vector<bool>& hex_columns) {
  ExportRow row;
  row.cells.reserve(hex_columns.size());
  for (std::size_t i = 0; i < hex_columns.size(); ++i) {
    const int column = static_cast<int>(i);
    if (column >= result.columns() || result.is_null(0, column)) {
      row.cells.push_back(ExportCell::null());
      continue;
    }
    std::string text(result.value(0, column));
    if (!hex_columns[i]) {
      row.cells.push_back(ExportCell::of_text(std::move(text)));
      continue;
    }
    if (!is_even_hex(text)) return fail(invalid_binary_error());
    row.cells.push_back(ExportCell::of_hex(std::move(text)));
  }
  return row;
}

// Streams the rows; the caller owns the connection and closes it, and races
// the whole stream against the cancel (one race per export, not one per
// row). A cancel that fires while a row or room in the channel is ready
// still wins: the handle is looked at each time a wait ends.
base::Async<Result<void>> stream_rows(PgConnection& connection, TableQuery query, std::vector<bool> hex_columns,
                                      base::CancelHandle cancel, base::BoundedSender<ExportRow> rows,
                                      base::UnboundedSender<std::uint64_t> progress) {
  std::vector<std::optional<std::string>> params(std::make_move_iterator(query.params.begin()),
                                                 std::make_move_iterator(query.params.end()));
  if (auto sent = co_await connection.send_query_params(std::move(query.sql), std::move(params)); !sent) {
    co_return fail(map_db_error(std::move(sent.error())));
  }
  std::uint64_t sent_rows = 0;
  for (;;) {
    auto item = co_await connection.next();
    if (cancel.is_cancelled()) co_return fail(export_canceled_error());
    if (!item) co_return fail(map_db_error(std::move(item.error())));
    if (item->kind == PgItemKind::End) co_return Result<void>();
    if (item->kind != PgItemKind::Row) continue;
    auto row = export_row(item->result, hex_columns);
    if (!row) co_return fail(std::move(row.error()));
    const bool delivered = co_await rows.send(std::move(*row));
    if (cancel.is_cancelled()) co_return fail(export_canceled_error());
    if (!delivered) co_return fail(writer_stopped_error());
    ++sent_rows;
    // Nobody reading progress does not stop the export.
    if (sent_rows % progress_every == 0) (void)progress.send(sent_rows);
  }
}

}  // namespace

base::Async<Result<void>> PgEngine::export_rows(TableRef table, std::vector<GridColumn> columns,
                                                const ExportRequest& request, base::CancelHandle cancel,
                                                base::BoundedSender<ExportRow> rows,
                                                base::UnboundedSender<std::uint64_t> progress) {
  auto query = export_select_sql(SqlDialect::Postgres, table, columns, request);
  if (!query) co_return fail(std::move(query.error()));
  std::vector<bool> hex_columns;
  hex_columns.reserve(columns.size());
  for (const auto& column : columns) hex_columns.push_back(is_binary_or_spatial_type(column));

  auto taken = co_await timed_query_pg(pool());
  if (!taken) co_return fail(std::move(taken.error()));
  // The export may run for long: its connection leaves the pool, which may
  // open another for other work meanwhile, and is closed at the end.
  PgConnection connection = std::move(*taken).detach();
  Result<void> outcome;
  if (cancel.is_cancelled()) {
    outcome = fail(export_canceled_error());
  } else {
    auto stream = stream_rows(connection, std::move(*query), std::move(hex_columns), cancel, std::move(rows),
                              std::move(progress));
    auto ended = co_await base::race(std::move(stream), cancel.cancelled());
    if (ended.index() == 1) {
      outcome = fail(export_canceled_error());
    } else {
      outcome = std::move(std::get<0>(ended));
    }
  }
  // The stream is gone (a cancelled one mid-call): the connection is closed,
  // never reused.
  connection.close();
  co_return outcome;
}

}  // namespace vesk::core
