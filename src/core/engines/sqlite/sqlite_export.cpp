// A table's rows for an export writer, read on a connection that leaves the
// pool for the export and is closed at its end.

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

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

// Rows are read from SQLite a few writer batches per blocking call, each
// cell written into its batch straight from where SQLite holds it: memory
// stays bounded by the batches in hand and in the writer's channel, each
// trip to the blocking pool carries more than a thousand rows, and a cancel
// is seen between calls.
constexpr std::uint64_t export_progress_every = 1000;
constexpr std::size_t batches_per_call = 4;

VeskError export_canceled() { return VeskError(ErrorKind::Cancelled, "Export canceled"); }

bool is_hex_digits(std::string_view text) {
  if (text.size() % 2 != 0) return false;
  for (char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

std::string_view value_text(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

// The batches being filled on the blocking pool. They are shared with the
// call that fills them: a cancel stops waiting for that call, not the call.
struct BatchReader {
  explicit BatchReader(std::size_t exported) : exported(exported), batches(1) {}

  // The export query gives the n values first, then the n storage classes.
  // False once the batches are full or the row is refused.
  bool take(sqlite3_stmt* statement) {
    const int n = static_cast<int>(exported);
    if (sqlite3_column_count(statement) < 2 * n) {
      refused = map_db_error(DbClientError::decode("the export query gave too few columns",
                                                   "error occurred while reading an export row"));
      return false;
    }
    ExportRows& batch = batches.back();
    for (int i = 0; i < n; ++i) {
      // The export's connection is this call's alone, so a column's value
      // is read through its own object: one lock of the connection for the
      // value rather than one for each of its type, text and length.
      sqlite3_value* value = sqlite3_column_value(statement, i);
      const int type = sqlite3_value_type(value);
      if (type == SQLITE_NULL) {
        batch.add_null();
        continue;
      }
      const std::size_t start = batch.text().size();
      if (type == SQLITE_FLOAT) {
        batch.text().append(sqlite_real_text(sqlite3_value_double(value)));
      } else if (type == SQLITE_BLOB) {
        const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
        if (bytes != nullptr) batch.text().append(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
      } else {
        batch.text().append(value_text(value));
      }
      const std::string_view storage_class = value_text(sqlite3_column_value(statement, n + i));
      if (storage_class == "blob") {
        if (!is_hex_digits(std::string_view(batch.text()).substr(start))) {
          refused = VeskError(ErrorKind::Other, "The engine returned invalid binary bytes");
          return false;
        }
        batch.add_appended(ExportCell::Kind::Hex, start);
      } else if (storage_class == "integer" || storage_class == "real") {
        // Written as the number it is: a column without a type keeps the
        // storage class it had.
        batch.add_appended(ExportCell::Kind::Number, start);
      } else {
        batch.add_appended(ExportCell::Kind::Text, start);
      }
    }
    batch.end_row();
    if (!batch.full()) return true;
    if (batches.size() == batches_per_call) return false;
    batches.emplace_back();
    return true;
  }

  std::size_t exported;
  std::vector<ExportRows> batches;
  std::optional<VeskError> refused;
};

// A plain function: a lambda with captures made inside a coroutine is
// destroyed twice by GCC 12.
std::function<bool(sqlite3_stmt*)> reading_into(std::shared_ptr<BatchReader> reader) {
  return [reader = std::move(reader)](sqlite3_stmt* statement) { return reader->take(statement); };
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
    auto reader = std::make_shared<BatchReader>(exported);
    auto stepped = co_await base::until_cancelled(cancel, step_cursor(connection, *cursor, reading_into(reader)));
    if (!stepped) co_return fail(export_canceled());
    auto& more = *stepped;
    if (!more) co_return fail(map_db_error(std::move(more.error())));
    if (reader->refused) co_return fail(std::move(*reader->refused));
    for (ExportRows& batch : reader->batches) {
      if (batch.empty()) continue;
      const std::uint64_t before = sent;
      sent += batch.size();
      if (cancel.is_cancelled()) co_return fail(export_canceled());
      auto delivered = co_await base::until_cancelled(cancel, rows.send(std::move(batch)));
      if (!delivered) co_return fail(export_canceled());
      if (!*delivered) co_return fail(VeskError(ErrorKind::Other, "The export writer stopped"));
      for (std::uint64_t at = (before / export_progress_every + 1) * export_progress_every; at <= sent;
           at += export_progress_every) {
        progress.send(TransferProgress::rows(at));
      }
    }
    if (!*more) co_return Result<void>();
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
