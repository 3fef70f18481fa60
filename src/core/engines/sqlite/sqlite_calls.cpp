/*
 * Runs SQL on the blocking pool and keeps each value's storage class beside its bytes. The
 * asynchronous functions move their SQL, parameters or cursor into a lambda and pass it to
 * `with_sqlite_handle`, so these outlive the caller's frame. Inside the lambda, `prepare` compiles
 * and binds, and the statement is then stepped to its end at once or kept in a cursor that
 * `step_cursor` advances later. Both ways share `SqliteCursor::State`, which owns the statement
 * and remembers when there is nothing left to step.
 */
#include "core/engines/sqlite/sqlite_calls.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>

#include "base/json/number_format.h"
#include "core/driver/sqlite_error_adapter.h"

namespace vesk::core {

// Owns the statement, so an early return after `prepare` has compiled it, a failed bind included,
// releases it without cleanup code of its own.
struct SqliteCursor::State {
  ~State() {
    if (statement != nullptr) sqlite3_finalize(statement);
  }
  sqlite3_stmt* statement = nullptr;
  // Set once the rows have ended, or from the start for SQL without a statement. Stepping past the
  // end would make SQLite run the statement again from its first row.
  bool done = false;
};

bool SqliteValue::is_null() const { return storage_class == SQLITE_NULL; }

std::optional<std::string> SqliteValue::text() const {
  if (is_null()) return std::nullopt;
  return bytes;
}

std::string sqlite_real_text(double value) {
  // SQLite's own text keeps 15 digits, which is not always the stored
  // double; the shortest text that reads back the same is. An infinity keeps
  // SQLite's spelling.
  if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";
  return base::json::format_f64(value);
}

namespace sqlite_calls {

SqliteValue read_value(sqlite3_stmt* statement, int column) {
  const int type = sqlite3_column_type(statement, column);
  if (type == SQLITE_NULL) return SqliteValue{SQLITE_NULL, {}};
  if (type == SQLITE_BLOB) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    // SQLite gives a null pointer for an empty blob; it becomes an empty string that still has the
    // class SQLITE_BLOB, so it stays distinct from NULL.
    return SqliteValue{SQLITE_BLOB, std::string(bytes == nullptr ? "" : bytes, size)};
  }
  if (type == SQLITE_FLOAT) return SqliteValue{SQLITE_FLOAT, sqlite_real_text(sqlite3_column_double(statement, column))};
  if (type == SQLITE_INTEGER) {
    // The decimal text SQLite would give, without converting the stored
    // value to text inside the statement first.
    char digits[24];
    // The longest value, -9223372036854775808, takes 20 characters, so the 24 of `digits` suffice
    // and the conversion cannot run out of room.
    const auto written = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(statement, column));
    return SqliteValue{SQLITE_INTEGER, std::string(digits, written.ptr)};
  }
  // The text is fetched before its size: this call may convert the value to UTF-8, and the byte
  // count must be that of the converted form.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  return SqliteValue{type, std::string(text == nullptr ? "" : text, size)};
}

DbResult<void> bind_text_params(sqlite3* db, sqlite3_stmt* statement, const TextParams& params, BoundTexts held) {
  const sqlite3_destructor_type kept = held == BoundTexts::InPlace ? SQLITE_STATIC : SQLITE_TRANSIENT;
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so `params[0]` goes to index 1.
    const int index = static_cast<int>(i + 1);
    const int rc = params[i] ? sqlite3_bind_text(statement, index, params[i]->data(),
                                                 static_cast<int>(params[i]->size()), kept)
                             : sqlite3_bind_null(statement, index);
    if (rc != SQLITE_OK) return db_fail(sqlite_connection_error(db, rc));
  }
  return DbResult<void>();
}

}  // namespace sqlite_calls

namespace {

// Reads at most `limit` rows. `done` turns true only when SQLite reports the end: with a limit of
// 2 and exactly 2 rows it stays false. A failing step gives the error alone and drops the rows
// already read.
DbResult<std::vector<SqliteValueRow>> step_rows(sqlite3* db, sqlite3_stmt* statement, std::size_t limit, bool& done) {
  std::vector<SqliteValueRow> rows;
  const int count = sqlite3_column_count(statement);
  while (rows.size() < limit) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) {
      done = true;
      break;
    }
    if (rc != SQLITE_ROW) return db_fail(sqlite_connection_error(db, rc));
    auto& row = rows.emplace_back();
    row.reserve(static_cast<std::size_t>(count));
    // The values are copied out here because the next step invalidates the pointers SQLite gave
    // for this row.
    for (int c = 0; c < count; ++c) row.push_back(sqlite_calls::read_value(statement, c));
  }
  return rows;
}

// Compiles the first statement only: the null last argument of the prepare call ignores any text
// after it. Callers check `done` before stepping, since a state without a statement holds a null
// pointer.
DbResult<std::shared_ptr<SqliteCursor::State>> prepare(sqlite3* db, const std::string& sql, const TextParams& params) {
  auto state = std::make_shared<SqliteCursor::State>();
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &state->statement, nullptr);
  if (rc != SQLITE_OK) return db_fail(sqlite_connection_error(db, rc));
  if (state->statement == nullptr) {
    state->done = true;  // only white space or comments
    return state;
  }
  if (auto bound = sqlite_calls::bind_text_params(db, state->statement, params); !bound) {
    return db_fail(std::move(bound.error()));
  }
  return state;
}

}  // namespace

base::Async<DbResult<std::vector<SqliteValueRow>>> fetch_values(SqliteConnection& connection, std::string sql,
                                                                TextParams params) {
  std::function<DbResult<std::vector<SqliteValueRow>>(sqlite3*)> call =
      [sql = std::move(sql), params = std::move(params)](sqlite3* db) -> DbResult<std::vector<SqliteValueRow>> {
    auto prepared = prepare(db, sql, params);
    if (!prepared) return db_fail(std::move(prepared.error()));
    auto& state = **prepared;
    if (state.done) return std::vector<SqliteValueRow>{};
    // The cast of -1 gives the largest size, which means no limit.
    return step_rows(db, state.statement, static_cast<std::size_t>(-1), state.done);
  };
  return with_sqlite_handle(connection, std::move(call));
}

base::Async<DbResult<std::uint64_t>> execute_with_params(SqliteConnection& connection, std::string sql,
                                                         TextParams params) {
  std::function<DbResult<std::uint64_t>(sqlite3*)> call =
      [sql = std::move(sql), params = std::move(params)](sqlite3* db) -> DbResult<std::uint64_t> {
    auto prepared = prepare(db, sql, params);
    if (!prepared) return db_fail(std::move(prepared.error()));
    auto& state = **prepared;
    // Rows the statement yields, as with a RETURNING clause, are stepped over unread; the count of
    // changes is taken after the last one.
    while (!state.done) {
      const int rc = sqlite3_step(state.statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return db_fail(sqlite_connection_error(db, rc));
    }
    return static_cast<std::uint64_t>(sqlite3_changes64(db));
  };
  return with_sqlite_handle(connection, std::move(call));
}

base::Async<DbResult<SqliteCursor>> open_cursor(SqliteConnection& connection, std::string sql, TextParams params) {
  std::function<DbResult<SqliteCursor>(sqlite3*)> call =
      [sql = std::move(sql), params = std::move(params)](sqlite3* db) -> DbResult<SqliteCursor> {
    auto prepared = prepare(db, sql, params);
    if (!prepared) return db_fail(std::move(prepared.error()));
    return SqliteCursor(std::move(*prepared));
  };
  return with_sqlite_handle(connection, std::move(call));
}

base::Async<DbResult<bool>> step_cursor(SqliteConnection& connection, SqliteCursor cursor,
                                        std::function<bool(sqlite3_stmt*)> take) {
  std::function<DbResult<bool>(sqlite3*)> call = [cursor = std::move(cursor),
                                                  take = std::move(take)](sqlite3* db) -> DbResult<bool> {
    auto& state = *cursor.state();
    // A cursor already at its end skips the loop and gives false again, however often it is asked.
    while (!state.done) {
      const int rc = sqlite3_step(state.statement);
      if (rc == SQLITE_DONE) {
        state.done = true;
        break;
      }
      if (rc != SQLITE_ROW) return db_fail(sqlite_connection_error(db, rc));
      // The row `take` answered false for is used up: if it stops on row 3, the next call begins
      // with row 4.
      if (!take(state.statement)) return true;
    }
    return false;
  };
  return with_sqlite_handle(connection, std::move(call));
}

}  // namespace vesk::core
