#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/store_error.h"

struct sqlite3;
struct sqlite3_stmt;

// Declares `target` from a StoreResult expression, or returns its error from
// the enclosing function: row readers stop at the first failing column.
#define VESK_STORE_TRY(target, expr)                                         \
  auto target##_result = (expr);                                              \
  if (!target##_result) return ::vesk::engine::store_fail(std::move(target##_result.error())); \
  auto target = std::move(*target##_result)

namespace vesk::engine {

// One prepared statement on the state database. Binding and reading follow
// the store's row rules: a column read as text must hold text, one read as an
// integer must hold an integer; anything else is a `Sqlite` error naming the
// column. Indexes of parameters count from 1, of columns from 0.
class SqliteStatement {
 public:
  static StoreResult<SqliteStatement> prepare(sqlite3* db, std::string_view sql);

  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  StoreResult<void> bind_text(int index, std::string_view text);
  StoreResult<void> bind_optional_text(int index, const std::optional<std::string>& text);
  StoreResult<void> bind_int(int index, std::int64_t value);
  StoreResult<void> bind_optional_int(int index, std::optional<std::int64_t> value);
  StoreResult<void> bind_null(int index);

  // True when a row is ready, false when the statement is done.
  StoreResult<bool> step();
  // Steps to the end, ignoring rows.
  StoreResult<void> run();
  // Clears the bindings' effects so the statement can run again.
  void reset();

  bool is_null(int column) const;
  StoreResult<std::string> text(int column) const;
  StoreResult<std::optional<std::string>> optional_text(int column) const;
  // The text in the statement's own memory, valid until the next step,
  // reset or read of the same column as another type.
  StoreResult<std::string_view> text_view(int column) const;
  StoreResult<std::int64_t> integer(int column) const;
  StoreResult<std::optional<std::int64_t>> optional_integer(int column) const;
  // An integer that must lie in [low, high]; out of range is a `Sqlite` error.
  StoreResult<std::int64_t> integer_in(int column, std::int64_t low, std::int64_t high) const;
  StoreResult<std::optional<std::int64_t>> optional_integer_in(int column, std::int64_t low,
                                                               std::int64_t high) const;
  // The column's text when it holds text, else the empty text.
  std::string lenient_text(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  StoreError type_error(int column, std::string_view expected) const;
  StoreResult<void> check_bind(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Steps through every row, reading each with `read` (a StoreResult<T> from
// the statement); the first failing row ends the list with its error.
template <class T, class Read>
StoreResult<std::vector<T>> read_all_rows(SqliteStatement& stmt, Read read) {
  std::vector<T> rows;
  for (;;) {
    auto more = stmt.step();
    if (!more) return store_fail(std::move(more.error()));
    if (!*more) return rows;
    auto row = read(stmt);
    if (!row) return store_fail(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
}

// Runs a text of one or more statements, one after the other.
StoreResult<void> sqlite_exec(sqlite3* db, const char* sql);

// A row limit as SQL takes it: above the largest signed 64-bit value, that value.
std::int64_t sql_limit(std::uint64_t limit);

// Rows changed by the latest statement on the connection.
int sqlite_changes(sqlite3* db);

}  // namespace vesk::engine
