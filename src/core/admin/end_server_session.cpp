/*
 * Ends a server session, or cancels its running statement, once the request has passed its checks.
 * The id is validated first and the SQL is built from the result; PostgreSQL then receives the id
 * as a parameter, while MySQL gets it inside the statement text.
 */
#include "core/admin/end_server_session.h"

#include <utility>
#include <vector>

#include "base/text/white_space.h"
#include "core/admin/cell_readers.h"
#include "core/admin/sqlite_refusal.h"
#include "core/error/read_only_error.h"

namespace vesk::core {

Result<std::string> checked_session_id(std::string_view text) {
  const std::string_view id = base::trim_white_space(text);
  // Starts false for an empty id, since the loop below would not run and could not reject it.
  bool digits = !id.empty();
  for (char c : id) digits = digits && c >= '0' && c <= '9';
  if (!digits) return fail(VeskError::other("That is not a session id"));
  return std::string(id);
}

std::string end_server_session_sql(EngineKind kind, std::string_view checked_id, bool cancel) {
  if (kind == EngineKind::Postgres) {
    // The id goes as a parameter; the server casts it to an integer.
    return std::string("SELECT ") + (cancel ? "pg_cancel_backend" : "pg_terminate_backend") + "($1::int)::text";
  }
  // Every kind except PostgreSQL gets the MySQL form, so the caller has to turn SQLite away first.
  std::string sql = cancel ? "KILL QUERY " : "KILL ";
  sql += checked_id;
  return sql;
}

base::Async<Result<bool>> end_server_session(Engine& engine, std::string session_id, bool cancel) {
  if (engine.read_only()) co_return fail(read_only_error());
  Result<std::string> id = checked_session_id(session_id);
  if (!id) co_return fail(std::move(id.error()));
  const EngineKind kind = engine.kind();
  if (kind == EngineKind::Sqlite) co_return fail(not_available_for_sqlite("Ending a session"));
  std::string sql = end_server_session_sql(kind, *id, cancel);
  if (kind == EngineKind::Postgres) {
    // The id can be moved out here because the SQL text has already been built.
    std::vector<std::string> params{std::move(*id)};
    Result<std::vector<RawRow>> rows = co_await engine.query_rows(std::move(sql), std::move(params));
    if (!rows) co_return fail(std::move(rows.error()));
    if (rows->empty()) co_return false;
    co_return cell_true(rows->front(), 0);
  }
  // KILL returns no rows, so success itself is the answer and the affected count is ignored.
  Result<std::uint64_t> done = co_await engine.execute_cancelable(std::move(sql));
  if (!done) co_return fail(std::move(done.error()));
  co_return true;
}

}  // namespace vesk::core
