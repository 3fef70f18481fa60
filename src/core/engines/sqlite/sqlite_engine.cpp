/*
 * Opens a SQLite file as an engine and runs cancelable queries on its pooled connections. Opening
 * goes in stages: the path is checked, a probe connection is made and closed, and then the pool is
 * built with its own copy of the same options. `query_rows`, `execute_cancelable` and `reread_row`
 * share one path: refuse what a read-only engine may not run, take a connection tied to the task's
 * cancel handle, and run the work through `run_cancelable`. The refusal comes first, so a refused
 * statement takes no connection. Several catalog methods only pass their arguments on to shared
 * defaults.
 */
#include "core/engines/sqlite/sqlite_engine.h"

#include <sqlite3.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "base/async/cancel_handle.h"
#include "base/async/timeout.h"
#include "base/runtime/run_blocking.h"
#include "base/text/utf8.h"
#include "core/cancel/run_cancelable.h"
#include "core/cancel/sqlite_canceller.h"
#include "core/catalog/engine_records.h"
#include "core/engine/default_catalog_operations.h"
#include "core/engine/row_count_estimate.h"
#include "core/dialect/row_edits.h"
#include "core/engine/row_reread.h"
#include "core/engines/sqlite/sqlite_calls.h"
#include "core/engines/sqlite/sqlite_read_only_guard.h"
#include "core/error/db_error_mapping.h"
#include "core/schema/objects/object_change_plan.h"
#include "core/schema/schema_change.h"
#include "core/sql/read_only_issue.h"
#include "core/timeout/connect_deadline.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

VeskError file_not_there() {
  return VeskError(ErrorKind::NotFound, "That file is not there")
      .with_hint("Pick the file again, or check that the drive it is on is connected.");
}

VeskError not_a_database_file() { return VeskError::other("That file is not a SQLite database"); }

// Missing, or present but not a file SQLite could hold a database in (a
// folder, a pipe, a device, a socket, a kernel file under /proc or /sys,
// which reads as an empty database). Links are followed; nothing is
// created.
std::optional<VeskError> database_file_problem(const std::string& path) {
  struct stat info {};
  // stat looks at a link's target, so a link whose target is gone ends here too.
  if (::stat(path.c_str(), &info) != 0) return file_not_there();
  // A folder is not a regular file either, so this test has to come before the general one below
  // to give its more helpful hint.
  if (S_ISDIR(info.st_mode)) {
    // Not that a file is damaged: there is no file.
    return VeskError::other("That is a folder, not a SQLite database file")
        .with_hint("Pick the database file inside it.");
  }
  if (!S_ISREG(info.st_mode)) return not_a_database_file();
  struct statfs system {};
  // Files under /proc and /sys can report themselves as regular, so the mode test lets them
  // through and only the file system's type tells them apart. When statfs itself fails the path is
  // accepted, and the probe connection decides.
  if (::statfs(path.c_str(), &system) == 0 &&
      (system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC)) {
    return not_a_database_file();
  }
  return std::nullopt;
}

// A read-only engine runs only what may run read only, and says why before
// anything is sent (its pool opens the file read only as well).
std::optional<VeskError> read_only_refusal_of(const SqliteEngine& engine, const std::string& sql) {
  // A writable engine leaves here without its text being examined. An empty result means the
  // statement may go ahead.
  if (!engine.read_only()) return std::nullopt;
  const ScriptStatement statement{sql, 1, 1};
  if (auto issue = read_only_issue(statement, SqlDialect::Sqlite, false, false)) {
    return read_only_refusal(std::move(*issue));
  }
  return std::nullopt;
}

// What `query_rows` gives back: only texts, BLOBs read as UTF-8 text.
Result<std::vector<RawRow>> text_rows(std::vector<SqliteValueRow> rows) {
  std::vector<RawRow> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    RawRow cells;
    cells.reserve(row.size());
    // SQLite stores a type with each value, not with the column, so a column can pass in one row
    // and fail in the next. One number anywhere fails the whole result.
    for (auto& value : row) {
      switch (value.storage_class) {
        case SQLITE_NULL: cells.emplace_back(); break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: cells.emplace_back(base::to_valid_utf8(value.bytes)); break;
        default:
          // The cells read so far give the zero-based column: in a row of a text and then an
          // integer, one cell is in place, so the message names column 1.
          return fail(map_db_error(DbClientError::decode(
              "mismatched types; a text value was expected",
              fmt::format("error occurred while decoding column {}: mismatched types; a text value was expected",
                          cells.size()))));
      }
    }
    out.push_back(std::move(cells));
  }
  return out;
}

}  // namespace

// `read_only` governs which statements are refused, while `opts.read_only` governs how the file is
// opened. The two are separate arguments and must agree; `open_sqlite_connection` sets both from
// the same spec field.
SqliteEngine::SqliteEngine(std::shared_ptr<Pool<SqliteConnection>> pool, SqliteConnectOptions opts, bool read_only)
    : pool_(std::move(pool)), opts_(std::move(opts)), read_only_(read_only) {}

std::string SqliteEngine::debug_string() const {
  // Doubled braces print as single ones, and {:?} prints the path quoted and escaped.
  return fmt::format(
      "SqliteEngine {{ pool: Pool {{ size: {}, idle: {}, closed: {} }}, opts: SqliteConnectOptions {{ path: {:?}, "
      "read_only: {}, create_if_missing: {} }}, read_only: {} }}",
      pool_->size(), pool_->idle(), pool_->is_closed(), opts_.path, opts_.read_only, opts_.create_if_missing,
      read_only_);
}

base::Async<Result<std::shared_ptr<SqliteEngine>>> open_sqlite_connection(ConnectionSpec spec) {
  if (!spec.file || spec.file->empty()) co_return fail(file_not_there());
  // The lambda owns a copy of the path, so the check does not reach into this coroutine's frame
  // while it runs elsewhere.
  auto check = [path = *spec.file] { return database_file_problem(path); };
  // stat and statfs can stall on a slow or vanished drive, which would hold up other coroutines on
  // the same thread.
  if (std::optional<VeskError> problem = co_await base::run_blocking(std::move(check))) co_return fail(std::move(*problem));

  SqliteConnectOptions options;
  options.path = *spec.file;
  options.read_only = spec.read_only;
  // The file can disappear between the check and a later connect. With creation off that connect
  // fails instead of leaving a new, empty database behind.
  options.create_if_missing = false;

  // The probe proves the file opens as SQLite with these settings.
  auto probe = co_await connect_with_deadline_sqlite(options);
  if (!probe) co_return fail(std::move(probe.error()));
  probe->close();

  const auto executor = co_await boost::asio::this_coro::executor;
  // A read-only connection's pool hands out guarded connections only, so no
  // pooled connection of a writable file ever carries the guard.
  Pool<SqliteConnection>::Connect connect = [options]() { return open_guarded_when_read_only(options); };
  // The pool's connect function holds its own copy of the options, so moving `options` into the
  // engine below does not disturb later connects.
  auto pool = Pool<SqliteConnection>::create(executor, PoolSettings{}, std::move(connect));
  co_return std::make_shared<SqliteEngine>(std::move(pool), std::move(options), spec.read_only);
}

base::Async<Result<CancelableConnection<SqliteConnection>>> cancel_aware_acquire_sqlite(const SqliteEngine& engine) {
  auto pooled = co_await timed_query_sqlite(engine.pool());
  if (!pooled) co_return fail(std::move(pooled.error()));
  auto handle = co_await base::current_cancel_handle();
  // Without a cancel scope nobody could raise a flag for this work. The connection may still watch
  // one from an earlier use, so it is told to stop; otherwise a late cancel of that earlier work
  // could interrupt this one.
  if (!handle) {
    (*pooled)->stop_watching_interrupt();
    co_return CancelableConnection<SqliteConnection>(std::nullopt, nullptr, false, std::move(*pooled));
  }
  if (handle->is_cancelled()) co_return fail(stopped_error());
  // Each taking gets its own flag, so one raised for earlier work cannot stop this one. The
  // connection must be given the flag before it is moved into the canceller: both have to hold the
  // same flag, and a moved-from one would link nothing.
  InterruptFlag flag = new_interrupt_flag();
  (*pooled)->watch_interrupt(flag);
  auto canceller = std::make_shared<SqliteCanceller>(std::move(flag));
  co_return CancelableConnection<SqliteConnection>(std::move(*handle), std::move(canceller), false, std::move(*pooled));
}

base::Async<void> SqliteEngine::close_pool() { co_await pool_->close(); }

base::Async<Result<std::vector<RawRow>>> SqliteEngine::query_rows(std::string sql, std::vector<std::string> params) {
  if (auto refused = read_only_refusal_of(*this, sql)) co_return fail(std::move(*refused));
  auto taken = co_await cancel_aware_acquire_sqlite(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  // Each parameter is a string, so a caller cannot bind NULL through this method.
  TextParams bound(params.begin(), params.end());
  // `taken` stays in this frame while the fetch runs, which keeps the connection borrowed until
  // the work has ended.
  auto rows = co_await run_cancelable(*taken, fetch_values(*taken->connection, std::move(sql), std::move(bound)));
  if (!rows) co_return fail(std::move(rows.error()));
  // The query has already run and its rows are in memory, so a value that is not text fails the
  // call only at this point.
  co_return text_rows(std::move(*rows));
}

base::Async<Result<std::uint64_t>> SqliteEngine::execute_cancelable(std::string sql) {
  if (auto refused = read_only_refusal_of(*this, sql)) co_return fail(std::move(*refused));
  auto taken = co_await cancel_aware_acquire_sqlite(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  co_return co_await run_cancelable(*taken, taken->connection->execute(std::move(sql)));
}

base::Async<Result<void>> SqliteEngine::check_atomic_edits(TableRef table) {
  return default_check_atomic_edits(std::move(table));
}

base::Async<Result<EnumLabels>> SqliteEngine::enum_labels(TableRef table) {
  return default_enum_labels(std::move(table));
}

// The engine passes itself on, so it must stay alive until the returned operation has been
// awaited.
base::Async<Result<CatalogSnapshot>> SqliteEngine::all_columns() { return default_all_columns(*this); }

base::Async<Result<std::optional<std::uint64_t>>> SqliteEngine::estimate_row_count(TableRef table) {
  // The `core::` is needed: inside the class the plain name finds this one-argument method and
  // hides the free function.
  return core::estimate_row_count(*this, std::move(table));
}

base::Async<Result<std::optional<std::string>>> SqliteEngine::reread_row(TableRef table,
                                                                         std::vector<GridColumn> columns,
                                                                         std::vector<std::string> key,
                                                                         std::string column) {
  // Read here rather than through `query_rows`, which takes texts only: the
  // cell's text expression hands a number over as itself, so that a real
  // keeps the digits that read back as the same double.
  auto query = build_row_key_filter(kind(), table, columns, key, column);
  if (!query) co_return fail(std::move(query.error()));
  if (auto refused = read_only_refusal_of(*this, query->sql)) co_return fail(std::move(*refused));
  auto taken = co_await cancel_aware_acquire_sqlite(*this);
  if (!taken) co_return fail(std::move(taken.error()));
  TextParams bound(query->params.begin(), query->params.end());
  auto rows = co_await run_cancelable(*taken, fetch_values(*taken->connection, std::move(query->sql), std::move(bound)));
  if (!rows) co_return fail(std::move(rows.error()));
  // No row means the key no longer matches, which is an error. It must not become an empty
  // optional, because that is the answer for a cell that is NULL.
  if (rows->empty()) co_return fail(row_gone_error());
  auto& row = rows->front();
  if (row.empty() || row.front().storage_class == SQLITE_NULL) co_return std::optional<std::string>();
  SqliteValue& value = row.front();
  // A number's text is passed on unchanged. Text and BLOB bytes can hold invalid UTF-8, so they
  // are converted below.
  if (value.storage_class == SQLITE_INTEGER || value.storage_class == SQLITE_FLOAT) {
    co_return std::optional<std::string>(std::move(value.bytes));
  }
  co_return std::optional<std::string>(base::to_valid_utf8(value.bytes));
}

}  // namespace vesk::core
