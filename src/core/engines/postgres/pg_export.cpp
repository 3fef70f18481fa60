// A table export streamed into the export writer's bounded channel a batch
// of rows at a time, on a connection taken out of the pool for the export
// alone.

#include <algorithm>
#include <functional>
#include <optional>
#include <variant>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/catalog/export_rows.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/table_queries.h"
#include "core/transfer/transfer_progress.h"
#include "core/engines/postgres/pg_canceller.h"
#include "core/engines/postgres/pg_copy_text.h"
#include "core/engines/postgres/pg_engine.h"
#include "core/engines/postgres/pg_row_reader.h"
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

// Ends a cell whose text was appended to the batch from `start`.
Result<void> end_cell(ExportRows& batch, bool hex, std::size_t start) {
  if (!hex) {
    batch.add_appended(ExportCell::Kind::Text, start);
    return {};
  }
  if (!is_even_hex(std::string_view(batch.text()).substr(start))) return fail(invalid_binary_error());
  batch.add_appended(ExportCell::Kind::Hex, start);
  return {};
}

Result<void> add_result_row(ExportRows& batch, const PgResult& result, const std::vector<bool>& hex_columns) {
  for (std::size_t i = 0; i < hex_columns.size(); ++i) {
    const int column = static_cast<int>(i);
    if (column >= result.columns() || result.is_null(0, column)) {
      batch.add_null();
      continue;
    }
    const std::size_t start = batch.text().size();
    batch.text().append(result.value(0, column));
    if (auto ended = end_cell(batch, hex_columns[i], start); !ended) return ended;
  }
  batch.end_row();
  return {};
}

// One line of COPY's text format as a batch row. The copy's select has one
// field per exported column.
Result<void> add_copy_row(ExportRows& batch, std::string_view line, const std::vector<bool>& hex_columns) {
  Result<void> added;
  for_each_copy_field(line, hex_columns.size(), [&](std::size_t i, std::optional<std::string_view> field) {
    if (!field) {
      batch.add_null();
      return true;
    }
    const std::size_t start = batch.text().size();
    if (field->find('\\') == std::string_view::npos) {
      batch.text().append(*field);
    } else {
      append_copy_text_unescaped(batch.text(), *field);
    }
    added = end_cell(batch, hex_columns[i], start);
    return added.has_value();
  });
  if (!added) return added;
  batch.end_row();
  return {};
}

// Hands one batch to the writer and reports each thousand rows it passes.
class BatchSender {
 public:
  BatchSender(base::CancelHandle cancel, base::BoundedSender<ExportRows> rows,
              base::UnboundedSender<TransferProgress> progress)
      : cancel_(std::move(cancel)), rows_(std::move(rows)), progress_(std::move(progress)) {}

  base::Async<Result<void>> send(ExportRows& batch) {
    if (batch.empty()) co_return Result<void>();
    const std::uint64_t before = sent_;
    sent_ += batch.size();
    const bool delivered = co_await rows_.send(std::exchange(batch, ExportRows()));
    if (cancel_.is_cancelled()) co_return fail(export_canceled_error());
    if (!delivered) co_return fail(writer_stopped_error());
    // Nobody reading progress does not stop the export.
    for (std::uint64_t at = (before / progress_every + 1) * progress_every; at <= sent_; at += progress_every) {
      (void)progress_.send(TransferProgress::rows(at));
    }
    co_return Result<void>();
  }

 private:
  base::CancelHandle cancel_;
  base::BoundedSender<ExportRows> rows_;
  base::UnboundedSender<TransferProgress> progress_;
  std::uint64_t sent_ = 0;
};

// A long export must not meet the pool's statement time limit: the server's
// own holds for the export's statement alone, set in its round trip, and the
// session keeps the pool's.
constexpr std::string_view server_statement_limit = "SET LOCAL statement_timeout TO DEFAULT";

// A query without parameters is read through COPY: the server sends every
// row as one line of text, without a row description or a result per row.
// Its text is the app's own (quoted names, no values), so the limit can go
// ahead of it in one simple-query text.
base::Async<Result<void>> copy_rows(PgConnection& connection, std::string select, const std::vector<bool>& hex_columns,
                                    base::CancelHandle cancel, BatchSender& sender) {
  if (auto started = co_await connection.start_copy_out("COPY (" + select + ") TO STDOUT",
                                                        std::string(server_statement_limit));
      !started) {
    co_return fail(map_db_error(std::move(started.error())));
  }
  ExportRows batch;
  std::optional<VeskError> bad_row;
  const std::function<bool(std::string_view)> take = [&](std::string_view line) {
    if (auto added = add_copy_row(batch, line, hex_columns); !added) {
      bad_row = std::move(added.error());
      return false;
    }
    return !batch.full();
  };
  for (;;) {
    auto more = co_await connection.read_copy_rows(take);
    if (cancel.is_cancelled()) co_return fail(export_canceled_error());
    if (bad_row) co_return fail(std::move(*bad_row));
    if (!more) co_return fail(map_db_error(std::move(more.error())));
    if (auto sent = co_await sender.send(batch); !sent) co_return sent;
    if (!*more) co_return Result<void>();
  }
}

// A query with parameters streams row by row (COPY takes none).
base::Async<Result<void>> stream_rows(PgConnection& connection, TableQuery query, const std::vector<bool>& hex_columns,
                                      base::CancelHandle cancel, BatchSender& sender) {
  std::vector<std::optional<std::string>> params(std::make_move_iterator(query.params.begin()),
                                                 std::make_move_iterator(query.params.end()));
  // The limit goes ahead in one pipeline, whose statements share one
  // transaction: its BEGIN and COMMIT ride along.
  std::vector<PgPipelinedStatement> statements;
  statements.push_back({"BEGIN", {}});
  statements.push_back({std::string(server_statement_limit), {}});
  statements.push_back({std::move(query.sql), std::move(params)});
  statements.push_back({"COMMIT", {}});
  if (auto sent = co_await connection.send_pipeline(std::move(statements)); !sent) {
    co_return fail(map_db_error(std::move(sent.error())));
  }
  for (int step = 0; step < 2; ++step) {
    if (auto ran = co_await pg_read_statement_table(connection, 0); !ran) {
      co_return fail(map_db_error(std::move(ran.error())));
    }
  }
  ExportRows batch;
  for (;;) {
    auto item = co_await connection.next();
    if (cancel.is_cancelled()) co_return fail(export_canceled_error());
    if (!item) co_return fail(map_db_error(std::move(item.error())));
    if (item->kind == PgItemKind::End) co_return co_await sender.send(batch);
    if (item->kind != PgItemKind::Row) continue;
    if (auto added = add_result_row(batch, item->result, hex_columns); !added) co_return added;
    if (batch.full()) {
      if (auto sent = co_await sender.send(batch); !sent) co_return sent;
    }
  }
}

// Streams the rows; the caller owns the connection and closes it, and races
// the whole stream against the cancel (one race per export, not one per
// batch). A cancel that fires while rows or room in the channel are ready
// still wins: the handle is looked at each time a wait ends.
base::Async<Result<void>> read_rows(PgConnection& connection, TableQuery query, std::vector<bool> hex_columns,
                                    base::CancelHandle cancel, base::BoundedSender<ExportRows> rows,
                                    base::UnboundedSender<TransferProgress> progress) {
  BatchSender sender(cancel, std::move(rows), std::move(progress));
  if (query.params.empty()) {
    co_return co_await copy_rows(connection, std::move(query.sql), hex_columns, std::move(cancel), sender);
  }
  co_return co_await stream_rows(connection, std::move(query), hex_columns, std::move(cancel), sender);
}

}  // namespace

base::Async<Result<void>> PgEngine::export_rows(TableRef table, std::vector<GridColumn> columns,
                                                const ExportRequest& request, base::CancelHandle cancel,
                                                base::BoundedSender<ExportRows> rows,
                                                base::UnboundedSender<TransferProgress> progress) {
  auto query = export_select_sql(SqlDialect::Postgres, table, columns, request);
  if (!query) co_return fail(std::move(query.error()));
  std::vector<bool> hex_columns;
  hex_columns.reserve(columns.size());
  for (const auto& column : columns) hex_columns.push_back(is_binary_or_spatial_type(EngineKind::Postgres, column));

  auto taken = co_await timed_query_pg(pool());
  if (!taken) co_return fail(std::move(taken.error()));
  // The export may run for long: its connection's place in the pool is
  // freed, so the pool may open another for other work meanwhile. Only an
  // export read to its end leaves the connection fit to go back (if the pool
  // has room); one stopped or failed half-way is closed.
  taken->leave_place();
  PgConnection& connection = **taken;
  Result<void> outcome;
  bool whole = false;
  if (cancel.is_cancelled()) {
    outcome = fail(export_canceled_error());
  } else {
    auto stream = read_rows(connection, std::move(*query), std::move(hex_columns), cancel, std::move(rows),
                            std::move(progress));
    auto ended = co_await base::until_cancelled(cancel, std::move(stream));
    if (!ended) {
      outcome = fail(export_canceled_error());
      // A backend waiting on a lock does not notice its socket closing until
      // the lock frees: it is told to stop first, so the export's session
      // ends with the export.
      if (const int pid = connection.backend_pid(); pid > 0) co_await PgCanceller(opts(), pid).cancel();
    } else {
      outcome = std::move(*ended);
      whole = outcome.has_value();
    }
  }
  if (!whole) taken->close_on_release();
  co_return outcome;
}

}  // namespace vesk::core
