#include "core/admin/server_session.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/admin/admin_query.h"
#include "core/admin/cell_readers.h"
#include "core/admin/named_rows.h"
#include "core/admin/sqlite_refusal.h"

namespace vesk::core {

namespace {

// Only client backends, oldest first; the client is the host name, else the
// address, else "local socket" for a Unix-socket session; the seconds count
// from the last state change, else the query start, else the session start.
constexpr const char* pg_sessions_sql =
    "SELECT pid::text, usename::text, datname::text, COALESCE(client_hostname, host(client_addr), CASE WHEN "
    "client_port = -1 THEN 'local socket' END), state,\n"
    "query, EXTRACT(EPOCH FROM (now() - COALESCE(state_change, query_start, backend_start)))::bigint::text, "
    "(pid = pg_backend_pid())::text\n"
    "FROM pg_stat_activity WHERE backend_type = 'client backend' ORDER BY backend_start, pid";

// The state is the command, with ": " and the thread state when that is not
// empty.
constexpr const char* mysql_sessions_sql =
    "SELECT CAST(ID AS CHAR), CAST(USER AS CHAR), CAST(DB AS CHAR), CAST(HOST AS CHAR), CAST(CONCAT_WS(': ', "
    "COMMAND, NULLIF(STATE, '')) AS CHAR),\n"
    "CAST(INFO AS CHAR), CAST(TIME AS CHAR), CAST(ID = CONNECTION_ID() AS CHAR)\n"
    "FROM information_schema.PROCESSLIST ORDER BY ID";

ServerSession session_of(const RawRow& row) {
  ServerSession session;
  session.id = *cell_copy(row, 0);
  session.user = cell_copy(row, 1);
  session.database = cell_copy(row, 2);
  session.client = cell_copy(row, 3);
  session.state = cell_copy(row, 4);
  session.query = cell_copy(row, 5);
  session.seconds = cell_count(row, 6);
  session.own = cell_true(row, 7);
  return session;
}

}  // namespace

const char* server_session_list_sql(EngineKind kind) {
  return kind == EngineKind::Postgres ? pg_sessions_sql : mysql_sessions_sql;
}

std::vector<ServerSession> server_sessions_from_rows(const std::vector<RawRow>& rows) {
  return read_named_rows(rows, session_of);
}

base::Async<Result<std::vector<ServerSession>>> list_server_sessions(Engine& engine) {
  const EngineKind kind = engine.kind();
  if (kind == EngineKind::Sqlite) co_return fail(not_available_for_sqlite("A session list"));
  Result<std::vector<RawRow>> rows = co_await query_admin_rows(engine, server_session_list_sql(kind));
  if (!rows) co_return fail(std::move(rows.error()));
  std::vector<ServerSession> sessions = server_sessions_from_rows(*rows);
  // The statement knows only the session it ran on; every other session of
  // the pool is just as much this app's, whether idle or busy now.
  const std::vector<std::string> pooled = engine.pool_session_ids();
  for (ServerSession& session : sessions) {
    session.own = session.own || std::find(pooled.begin(), pooled.end(), session.id) != pooled.end();
  }
  co_return sessions;
}

}  // namespace vesk::core
