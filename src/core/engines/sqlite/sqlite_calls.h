#pragma once
// Calls on an SQLite connection that need more than the driver's text
// queries: values with their storage class, and a cursor that hands rows
// out a few at a time. Each runs on the blocking pool through
// `SqliteConnection::with_handle`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/driver/db_result.h"
#include "core/driver/sqlite_connection.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vesk::core {

// One value as SQLite stored it: its storage class (SQLITE_INTEGER,
// SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL) and its bytes
// (SQLite's own text form for integers, `sqlite_real_text` for reals).
struct SqliteValue {
  int storage_class = 0;
  std::string bytes;

  bool is_null() const;
  std::optional<std::string> text() const;  // absent for NULL
};

// The text of a REAL value: the shortest digits that read back as the same
// double ("0.30000000000000004", "1.0", "1e16"), or "Inf"/"-Inf".
std::string sqlite_real_text(double value);

using SqliteValueRow = std::vector<SqliteValue>;
using TextParams = std::vector<std::optional<std::string>>;

// Runs `call` with the connection's handle on the blocking pool and gives
// its value. A plain function: the lambda that carries the result must not
// be made inside a coroutine (GCC 12 destroys such a lambda twice).
template <class R>
base::Async<DbResult<R>> with_sqlite_handle(SqliteConnection& connection, std::function<DbResult<R>(sqlite3*)> call);

// Every row of the first statement of `sql`, parameters bound as text
// (absent binds NULL).
base::Async<DbResult<std::vector<SqliteValueRow>>> fetch_values(SqliteConnection& connection, std::string sql,
                                                                TextParams params);

// Runs the first statement of `sql` with its parameters to its end: the
// rows it changed.
base::Async<DbResult<std::uint64_t>> execute_with_params(SqliteConnection& connection, std::string sql,
                                                         TextParams params);

// A prepared statement that yields its rows a batch at a time. The
// statement is finalized when the last copy goes.
class SqliteCursor {
 public:
  struct State;
  explicit SqliteCursor(std::shared_ptr<State> state) : state_(std::move(state)) {}
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

base::Async<DbResult<SqliteCursor>> open_cursor(SqliteConnection& connection, std::string sql, TextParams params);
// Steps the cursor on the blocking pool, handing each row to `take` where
// SQLite holds it, until `take` returns false or the rows end; the value is
// false once they have ended. A call a cancel stopped waiting for may still
// be running, so what `take` fills must be its own, not the caller's frame.
base::Async<DbResult<bool>> step_cursor(SqliteConnection& connection, SqliteCursor cursor,
                                        std::function<bool(sqlite3_stmt*)> take);

// Helpers for the blocking side.
namespace sqlite_calls {

SqliteValue read_value(sqlite3_stmt* statement, int column);
// How a bound text is held: copied by SQLite, or read in place, where the
// caller keeps the texts unchanged until the statement is reset.
enum class BoundTexts { Copied, InPlace };
// Binds every parameter as text (absent: NULL).
DbResult<void> bind_text_params(sqlite3* db, sqlite3_stmt* statement, const TextParams& params,
                                BoundTexts held = BoundTexts::Copied);

}  // namespace sqlite_calls

// -- implementation of the template --

namespace sqlite_calls {

template <class R>
base::Async<DbResult<R>> take_result(std::shared_ptr<std::optional<R>> out, base::Async<DbResult<void>> job) {
  auto done = co_await std::move(job);
  if (!done) co_return db_fail(std::move(done.error()));
  co_return std::move(**out);
}

}  // namespace sqlite_calls

template <class R>
base::Async<DbResult<R>> with_sqlite_handle(SqliteConnection& connection, std::function<DbResult<R>(sqlite3*)> call) {
  auto out = std::make_shared<std::optional<R>>();
  std::function<DbResult<void>(sqlite3*)> wrapped = [out, call = std::move(call)](sqlite3* db) -> DbResult<void> {
    DbResult<R> result = call(db);
    if (!result) return db_fail(std::move(result.error()));
    out->emplace(std::move(*result));
    return DbResult<void>();
  };
  return sqlite_calls::take_result<R>(std::move(out), connection.with_handle(std::move(wrapped)));
}

}  // namespace vesk::core
