/*
 * Runs small statements on a PgConnection and reduces each answer to rows, a count, one text value
 * or a process id. pg_fetch_rows and pg_fetch_value rest on pg_fetch_table, while the others send
 * the statement themselves and pull items with next(). How far an answer is read matters:
 * pg_read_backend_pid stops at its statement's command end, and pg_backend_pid then discards what
 * is left.
 */
#include "core/engines/postgres/pg_queries.h"

#include "core/engines/postgres/pg_row_reader.h"

#include <charconv>

namespace vesk::core {

namespace {

// from_chars stops quietly at the first character that doesn't fit, so the end is compared as
// well: "123x" fails there, while an empty text or "2147483648", one past the largest int32, fails
// by status.
DbResult<std::int32_t> read_pid(std::string_view text) {
  std::int32_t pid = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (status != std::errc() || end != text.data() + text.size()) {
    return db_fail(DbClientError::decode("not a process id: " + std::string(text),
                                         "the server's process id could not be read"));
  }
  return pid;
}

DbClientError no_row() {
  return DbClientError::of_class(DbErrorClass::Other, "no rows returned by a query that expected one");
}

// A second row where the statement gives one: the server cannot be trusted
// with the rest of the answer, which is never read.
DbClientError second_pid_row(PgConnection& connection) {
  connection.abandon();
  return DbClientError::refused(
      DbErrorClass::Other,
      VeskError::other("The server sent more rows than the statement can give, so VESK closed the connection"),
      "more than one row for " + std::string(backend_pid_sql));
}

}  // namespace

// `sql` and `params` are taken by value because the coroutine can be suspended after the caller's
// own strings are gone.
base::Async<DbResult<PgRows>> pg_fetch_rows(PgConnection& connection, std::string sql,
                                            std::vector<std::optional<std::string>> params,
                                            std::optional<std::size_t> at_most) {
  auto table = co_await pg_fetch_table(connection, std::move(sql), std::move(params), at_most);
  if (!table) co_return db_fail(std::move(table.error()));
  co_return std::move(table->rows);
}

base::Async<DbResult<std::uint64_t>> pg_execute_params(PgConnection& connection, std::string sql,
                                                       std::vector<std::optional<std::string>> params) {
  if (auto sent = co_await connection.send_query_params(std::move(sql), std::move(params)); !sent) {
    co_return db_fail(std::move(sent.error()));
  }
  std::uint64_t affected = 0;
  for (;;) {
    auto item = co_await connection.next();
    if (!item) co_return db_fail(std::move(item.error()));
    // The count is given only at End, so an error that arrives after a command has finished still
    // fails the call. Counts are added up over the command ends, and items of other kinds are
    // passed over.
    if (item->kind == PgItemKind::End) co_return affected;
    if (item->kind == PgItemKind::CommandEnd) affected += item->result.affected_rows();
  }
}

base::Async<DbResult<std::string>> pg_fetch_value(PgConnection& connection, std::string sql,
                                                  std::vector<std::optional<std::string>> params) {
  auto rows = co_await pg_fetch_rows(connection, std::move(sql), std::move(params), 1);
  if (!rows) co_return db_fail(std::move(rows.error()));
  // The order of the tests matters, as each makes the next access valid: a row, then a column,
  // then a value that isn't NULL. An empty text is a value and is returned.
  if (rows->empty() || rows->front().empty() || !rows->front().front()) {
    co_return db_fail(no_row());
  }
  co_return std::move(*rows->front().front());
}

base::Async<DbResult<std::int32_t>> pg_backend_pid(PgConnection& connection) {
  if (auto sent = co_await connection.send_query_params(std::string(backend_pid_sql), {}); !sent) {
    co_return db_fail(std::move(sent.error()));
  }
  auto pid = co_await pg_read_backend_pid(connection);
  // The rest isn't discarded after a failure; the error goes straight to the caller.
  if (!pid) co_return pid;
  // The answer's end is read too: a holder that stops before its next
  // statement (a cancel that came meanwhile) gives back a connection with
  // nothing unread, which the pool keeps instead of closing.
  if (auto rest = co_await connection.discard_rest(); !rest) co_return db_fail(std::move(rest.error()));
  co_return pid;
}

base::Async<DbResult<std::int32_t>> pg_read_backend_pid(PgConnection& connection) {
  // The outer optional tells whether a value was seen, the inner result whether it could be
  // parsed. An unreadable id is therefore held until the command end instead of leaving the loop
  // early.
  std::optional<DbResult<std::int32_t>> pid;
  int rows = 0;
  for (;;) {
    auto item = co_await connection.next();
    if (!item) co_return db_fail(std::move(item.error()));
    if (item->kind == PgItemKind::End) break;
    const PgResult& result = item->result;
    // Rows are added up across items, so two rows are caught whether they come in one item or in
    // two. A single row holding NULL passes this check but leaves `pid` unset and ends as
    // no_row().
    rows += result.rows();
    if (rows > 1) co_return db_fail(second_pid_row(connection));
    if (!pid && result.rows() > 0 && result.columns() > 0 && !result.is_null(0, 0)) pid = read_pid(result.value(0, 0));
    // Stopping here, without waiting for End, leaves the answer of a statement sent behind this
    // one for the caller to read.
    if (item->kind == PgItemKind::CommandEnd) break;
  }
  if (!pid) co_return db_fail(no_row());
  co_return std::move(*pid);
}

}  // namespace vesk::core
