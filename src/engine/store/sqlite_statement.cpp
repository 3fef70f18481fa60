/*
 * Wraps SQLite's C calls so that failures come back as StoreResult errors. A statement is
 * prepared, bound, stepped and then read column by column, and it is finalized when its owner goes
 * away. The readers look at a column's stored type before they fetch the value, because SQLite
 * would otherwise convert it silently, for example the text 'abc' to the integer 0. Errors from
 * SQLite itself are taken from the connection right after the failing call, since a later call on
 * the same connection can replace them.
 */
#include "engine/store/sqlite_statement.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace vesk::engine {

namespace {

// These are SQLite's five storage classes; NULL is the one left for the default case.
std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

// The length is passed along, so the text need not end in a zero byte. Only the first statement of
// the text is compiled; texts of several statements go through sqlite_exec.
StoreResult<SqliteStatement> SqliteStatement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // After a failed prepare the handle is null, which sqlite3_finalize accepts and ignores.
    sqlite3_finalize(stmt);
    return store_fail(StoreError::sqlite_last(db));
  }
  return SqliteStatement(db, stmt);
}

// The source is left with a null handle, so its destructor does not finalize the statement that
// now belongs here.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is released before its handle is overwritten, or it would leak.
    // The self-check above keeps a self-assignment from finalizing the handle it is about to keep.
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

StoreResult<void> SqliteStatement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return store_fail(StoreError::sqlite_last(db_));
  return {};
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may be a
// temporary that ends before the statement is stepped.
StoreResult<void> SqliteStatement::bind_text(int index, std::string_view text) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

StoreResult<void> SqliteStatement::bind_optional_text(int index, const std::optional<std::string>& text) {
  return text ? bind_text(index, *text) : bind_null(index);
}

StoreResult<void> SqliteStatement::bind_int(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

StoreResult<void> SqliteStatement::bind_optional_int(int index, std::optional<std::int64_t> value) {
  return value ? bind_int(index, *value) : bind_null(index);
}

StoreResult<void> SqliteStatement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

StoreResult<bool> SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return store_fail(StoreError::sqlite_last(db_));
}

// A statement that returns rows is stepped past them all, so its full effect has taken place when
// this succeeds.
StoreResult<void> SqliteStatement::run() {
  for (;;) {
    auto row = step();
    if (!row) return store_fail(std::move(row.error()));
    if (!*row) return {};
  }
}

// sqlite3_reset rewinds the statement but keeps the bound values: a parameter that is not bound
// again is used with its earlier value.
void SqliteStatement::reset() { sqlite3_reset(stmt_); }

bool SqliteStatement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// Gives texts such as "column port holds TEXT where INTEGER was expected". The mismatch code is
// set here by hand, because SQLite itself reported no error.
StoreError SqliteStatement::type_error(int column, std::string_view expected) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return StoreError::sqlite(fmt::format("column {} holds {} where {} was expected", name ? name : "?",
                                        type_name(sqlite3_column_type(stmt_, column)), expected),
                            SQLITE_MISMATCH);
}

StoreResult<std::string> SqliteStatement::text(int column) const {
  auto view = text_view(column);
  if (!view) return store_fail(std::move(view.error()));
  return std::string(*view);
}

StoreResult<std::string_view> SqliteStatement::text_view(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return store_fail(type_error(column, "TEXT"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The size is asked for after the text, the order SQLite advises, so that it counts the bytes of
  // the UTF-8 form just fetched. Using it also keeps text after an embedded zero byte.
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) return std::string_view();
  return std::string_view(data, static_cast<std::size_t>(size));
}

// The optional readers ask for the column's type once: a list of many rows
// reads several optional columns a row.
StoreResult<std::optional<std::string>> SqliteStatement::optional_text(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return store_fail(type_error(column, "TEXT"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) return std::optional<std::string>(std::string());
  return std::optional<std::string>(std::in_place, data, static_cast<std::size_t>(size));
}

StoreResult<std::int64_t> SqliteStatement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return store_fail(type_error(column, "INTEGER"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

StoreResult<std::optional<std::int64_t>> SqliteStatement::optional_integer(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return store_fail(type_error(column, "INTEGER"));
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

// Both ends are allowed: with 1 to 65535, the value 65535 passes and 65536 is an error. A NULL
// fails earlier, in the type check.
StoreResult<std::int64_t> SqliteStatement::integer_in(int column, std::int64_t low, std::int64_t high) const {
  auto value = integer(column);
  if (!value) return value;
  if (*value < low || *value > high) {
    const char* name = sqlite3_column_name(stmt_, column);
    return store_fail(StoreError::sqlite(
        fmt::format("column {} holds {}, outside {} to {}", name ? name : "?", *value, low, high), SQLITE_MISMATCH));
  }
  return value;
}

// NULL is accepted before the range is looked at, so the limits apply only to a stored value.
StoreResult<std::optional<std::int64_t>> SqliteStatement::optional_integer_in(int column, std::int64_t low,
                                                                              std::int64_t high) const {
  if (is_null(column)) return std::optional<std::int64_t>();
  auto value = integer_in(column, low, high);
  if (!value) return store_fail(std::move(value.error()));
  return std::optional<std::int64_t>(*value);
}

// Drops the reader's error, so NULL, a number or a blob all give the same result as a stored empty
// text. Use it only where that difference does not matter.
std::string SqliteStatement::lenient_text(int column) const {
  auto value = text(column);
  return value ? std::move(*value) : std::string();
}

// Execution stops at the first statement that fails, and the ones before it stay done unless the
// caller's transaction is rolled back.
StoreResult<void> sqlite_exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(rc);
    // SQLite allocated the message, so it must be released with sqlite3_free, and only after it
    // has been copied into the string above.
    sqlite3_free(message);
    return store_fail(StoreError::sqlite(std::move(text), sqlite3_extended_errcode(db), sqlite3_system_errno(db)));
  }
  return {};
}

// Without the cap, the largest unsigned value would turn into -1, and SQLite reads a negative
// LIMIT as no limit. With it, the result is at most 9223372036854775807.
std::int64_t sql_limit(std::uint64_t limit) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(limit, largest));
}

// SQLite counts only rows of INSERT, UPDATE and DELETE, and a SELECT leaves the count unchanged,
// so ask right after the write in question.
int sqlite_changes(sqlite3* db) { return sqlite3_changes(db); }

}  // namespace vesk::engine
