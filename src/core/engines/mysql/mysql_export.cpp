// A table export's reading half on MySQL: rows streamed one at a time from
// a pooled connection whose place is freed meanwhile, each sent to the
// export writer.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/async/mpsc_channel.h"
#include "base/async/cancel_handle.h"
#include "base/text/utf8.h"
#include "core/catalog/export_rows.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/repeated_hours.h"
#include "core/dialect/table_queries.h"
#include "core/transfer/transfer_progress.h"
#include "core/engines/mysql/mysql_canceller.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "core/error/db_error_mapping.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

constexpr std::uint64_t progress_every = 1000;

VeskError export_cancelled() { return VeskError(ErrorKind::Cancelled, "Export canceled"); }

bool is_hex_text(std::string_view text) {
  if (text.size() % 2 != 0) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// One exported row from the query's first n values, added to the batch; a
// binary or spatial value must be the hexadecimal text the query wrote.
Result<void> add_export_row(ExportRows& batch, std::span<const std::optional<std::string_view>> values,
                            const std::vector<bool>& binary) {
  for (std::size_t i = 0; i < binary.size(); ++i) {
    const std::optional<std::string_view> value = i < values.size() ? values[i] : std::nullopt;
    if (!value) {
      batch.add_null();
    } else if (binary[i]) {
      if (!is_hex_text(*value)) return fail(VeskError::other("The engine returned invalid binary bytes"));
      batch.add_cell(ExportCell::Kind::Hex, *value);
    } else {
      batch.add_cell(ExportCell::Kind::Text, base::to_valid_utf8(*value));
    }
  }
  batch.end_row();
  return {};
}

}  // namespace

base::Async<Result<void>> MySqlEngine::export_rows(TableRef table, std::vector<GridColumn> columns,
                                                   const ExportRequest& request, base::CancelHandle cancel,
                                                   base::BoundedSender<ExportRows> rows,
                                                   base::UnboundedSender<TransferProgress> progress) {
  // Read in the session's zone, a TIMESTAMP in an hour the zone repeats
  // reads back as another instant: such values are counted for a notice.
  ExportRequest reading = request;
  reading.count_repeated_hours = !request.utc_timestamps;
  auto query = export_select_sql(SqlDialect::MySql, table, columns, reading);
  if (!query) co_return fail(std::move(query.error()));
  auto pooled = co_await timed_query_mysql(pool_);
  if (!pooled) co_return fail(std::move(pooled.error()));
  // The export may run for long: its connection's place in the pool is
  // freed, so the pool may open another for other work meanwhile. Only an
  // export read to its end, on a session left as the pool set it, goes back
  // (if the pool has room); one stopped half-way is closed.
  pooled->leave_place();
  MySqlConnection& connection = **pooled;

  // A long export must not meet the pool's statement time limit, lifted in
  // the server's own form; a UTC zone goes with it. MariaDB sets both for
  // the export's statement alone, in the same round trip. Elsewhere they are
  // set on the session in one statement first, which then cannot go back to
  // the pool; should that statement fail, each goes alone: the lift may fail
  // unseen, the zone may not.
  constexpr std::string_view utc = "time_zone = '+00:00'";
  bool session_changed = false;
  if (is_mariadb_version(connection.server_version())) {
    std::string scoped = "SET STATEMENT max_statement_time = 0";
    if (request.utc_timestamps) scoped += ", " + std::string(utc);
    query->sql = scoped + " FOR " + query->sql;
  } else {
    session_changed = true;
    const std::string lift = "SESSION max_execution_time = 0";
    std::string together = "SET " + lift;
    if (request.utc_timestamps) together += ", SESSION " + std::string(utc);
    if (auto set = co_await connection.execute(std::move(together)); !set) {
      (void)co_await connection.execute("SET " + lift);
      if (request.utc_timestamps) {
        if (auto zone = co_await connection.execute("SET SESSION " + std::string(utc)); !zone) {
          pooled->close_on_release();
          co_return fail(map_db_error(std::move(zone.error())));
        }
      }
    }
  }

  std::optional<VeskError> failure;
  std::uint64_t sent = 0;
  std::uint64_t repeated = 0;
  std::vector<bool> binary;
  binary.reserve(columns.size());
  for (const auto& column : columns) binary.push_back(is_binary_or_spatial_type(EngineKind::MySql, column));
  ExportRowBatcher batcher(std::move(rows));
  // Adds one row to the batch being filled; false stops the reading.
  auto take = [&](std::span<const std::optional<std::string_view>> values) {
    if (cancel.is_cancelled()) {
      failure = export_cancelled();
      return false;
    }
    if (reading.count_repeated_hours && values.size() > columns.size() && values[columns.size()]) {
      repeated += parse_unsigned_decimal(*values[columns.size()]).value_or(0);
    }
    if (auto added = add_export_row(batcher.batch(), values, binary); !added) {
      failure = std::move(added.error());
      return false;
    }
    if (++sent % progress_every == 0) progress.send(TransferProgress::rows(sent));
    return true;
  };
  // Sends the batch once it is full; false stops the reading.
  auto pass_on = [&]() -> base::Async<bool> {
    if (co_await batcher.send_if_full()) co_return true;
    failure = VeskError::other("The export writer stopped");
    co_return false;
  };

  Result<void> result;
  if (cancel.is_cancelled()) {
    result = fail(export_cancelled());
  } else {
    auto streaming = [&]() -> base::Async<DbResult<void>> {
      if (!query->params.empty()) {
        std::vector<std::optional<std::string>> params(query->params.begin(), query->params.end());
        MySqlConnection::RowSink sink = [&](std::vector<std::optional<std::string_view>> values) -> base::Async<bool> {
          if (!take(values)) co_return false;
          co_return co_await pass_on();
        };
        co_return co_await connection.stream_params(std::move(query->sql), std::move(params), std::move(sink));
      }
      // With no value to bind, the statement goes as text: one round trip
      // where a prepared one takes two. The reading pauses at each full
      // batch for its send, so memory still holds one batch.
      if (auto sent_query = co_await connection.send_query(std::move(query->sql)); !sent_query) co_return sent_query;
      bool first_result = true;
      const MySqlConnection::RowsSink sink = [&](std::span<const std::optional<std::string_view>> values) {
        if (!first_result) return true;
        return take(values) && !batcher.batch().full();
      };
      for (;;) {
        auto item = co_await connection.next_rows(sink);
        if (!item) co_return db_fail(std::move(item.error()));
        if (failure || !co_await pass_on()) co_return DbResult<void>();
        if (item->kind == MySqlItemKind::CommandEnd) first_result = false;
        if (item->kind == MySqlItemKind::End) co_return DbResult<void>();
      }
    };
    auto raced = co_await base::until_cancelled(cancel, streaming());
    if (!raced) {
      result = fail(export_cancelled());
      // A statement waiting on a lock does not notice its connection closing
      // until the lock frees: it is stopped first, so the export's session
      // ends with the export.
      co_await MySqlCanceller(opts(), connection.connection_id(), session_budget()).cancel();
    } else if (failure) {
      result = fail(std::move(*failure));
    } else if (auto& streamed = *raced; !streamed) {
      result = fail(map_db_error(std::move(streamed.error())));
    } else {
      auto flushed = co_await base::until_cancelled(cancel, batcher.flush());
      if (!flushed) {
        result = fail(export_cancelled());
      } else if (!*flushed) {
        result = fail(VeskError::other("The export writer stopped"));
      }
    }
  }
  // A connection stopped half-way is shut without a goodbye, so closing
  // never waits on the server.
  if (!result || session_changed) pooled->close_on_release();
  if (result && repeated > 0) progress.send(TransferProgress::notice(repeated_hour_notice(repeated, true)));
  co_return result;
}

}  // namespace vesk::core
