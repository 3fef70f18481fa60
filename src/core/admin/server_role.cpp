/*
 * Lists PostgreSQL roles or MySQL accounts by running a fixed statement and mapping each row to a
 * ServerRole. Every statement is paired with a mapper that reads cells by position, so a change to
 * a select list must be matched in its mapper. read_named_rows drops rows without a first cell
 * before a mapper sees them, which is why the mappers dereference the name unchecked. MySQL has
 * two such pairs, the second being the fallback.
 */
#include "core/admin/server_role.h"

#include <string_view>
#include <utility>

#include "core/admin/admin_query.h"
#include "core/admin/cell_readers.h"
#include "core/admin/named_rows.h"
#include "core/admin/sqlite_refusal.h"

namespace vesk::core {

// The backslash keeps the underscore literal, so the predefined pg_ roles are
// left out and a role such as pgadmin stays. Members are joined with U+001F,
// which no role name holds in practice.
const char* const pg_roles_sql =
    "SELECT r.rolname::text, r.rolsuper::text, r.rolcanlogin::text, r.rolcreatedb::text, r.rolcreaterole::text, "
    "r.rolreplication::text, r.rolbypassrls::text,\n"
    "r.rolconnlimit::text, r.rolvaliduntil::text,\n"
    "array_to_string(ARRAY(SELECT b.rolname::text FROM pg_auth_members m JOIN pg_roles b ON b.oid = m.roleid WHERE "
    "m.member = r.oid ORDER BY 1), chr(31))\n"
    "FROM pg_roles r WHERE r.rolname NOT LIKE 'pg\\_%' ORDER BY r.rolname";

// QUOTE gives names the 'user'@'host' shape that GRANTEE has in the privilege view, so
// account_name serves both statements.
const char* const mysql_accounts_sql =
    "SELECT CAST(CONCAT(QUOTE(User), '@', QUOTE(Host)) AS CHAR), CAST(Super_priv AS CHAR), CAST(account_locked AS "
    "CHAR),\n"
    "CAST(Create_priv AS CHAR), CAST(Grant_priv AS CHAR), CAST(password_expired AS CHAR)\n"
    "FROM mysql.user ORDER BY User, Host";

// Grouping folds the view's one row per privilege into one row per account, with the names joined
// by commas for split_pieces.
const char* const mysql_privileges_sql =
    "SELECT CAST(GRANTEE AS CHAR), CAST(GROUP_CONCAT(PRIVILEGE_TYPE ORDER BY PRIVILEGE_TYPE SEPARATOR ',') AS CHAR)\n"
    "FROM information_schema.USER_PRIVILEGES GROUP BY GRANTEE ORDER BY GRANTEE";

namespace {

// The pieces of `text` between the separators, empty pieces dropped, not
// trimmed.
std::vector<std::string> split_pieces(std::optional<std::string_view> text, char separator) {
  std::vector<std::string> pieces;
  if (!text) return pieces;
  std::string_view rest = *text;
  while (true) {
    const auto at = rest.find(separator);
    // Without a further separator `at` is npos, and substr then takes the whole remainder as the
    // last piece. "a,,b" gives "a" and "b".
    const std::string_view piece = rest.substr(0, at);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return pieces;
}

// 'app'@'%' reads app@%: every single quote goes, also one inside a name
// (the backslash QUOTE wrote before it stays).
std::string account_name(std::string_view quoted) {
  std::string name;
  name.reserve(quoted.size());
  for (char c : quoted) {
    if (c != '\'') name.push_back(c);
  }
  return name;
}

// The order of the checks fixes the order of the attribute words, which also matters to
// ServerRole's equality.
ServerRole pg_role_of(const RawRow& row) {
  ServerRole role;
  role.name = *cell_copy(row, 0);
  role.superuser = cell_true(row, 1);
  role.can_login = cell_true(row, 2);
  if (cell_true(row, 3)) role.attributes.emplace_back("create databases");
  if (cell_true(row, 4)) role.attributes.emplace_back("create roles");
  if (cell_true(row, 5)) role.attributes.emplace_back("replication");
  if (cell_true(row, 6)) role.attributes.emplace_back("bypass row security");
  // PostgreSQL stores -1 for a role without a connection limit, so that value adds no word; "5"
  // adds "at most 5 connections".
  if (auto limit = cell_text(row, 7); limit && *limit != "-1") {
    role.attributes.push_back("at most " + std::string(*limit) + " connections");
  }
  if (auto until = cell_text(row, 8)) role.attributes.push_back("password valid until " + std::string(*until));
  // The separator must stay the same character as chr(31) in pg_roles_sql. A role without
  // memberships yields an empty text and so an empty list.
  role.member_of = split_pieces(cell_text(row, 9), '\x1f');
  return role;
}

ServerRole mysql_account_of(const RawRow& row) {
  ServerRole role;
  role.name = account_name(*cell_text(row, 0));
  role.superuser = cell_true(row, 1);
  if (cell_true(row, 3)) role.attributes.emplace_back("create");
  if (cell_true(row, 4)) role.attributes.emplace_back("grant");
  if (cell_true(row, 5)) role.attributes.emplace_back("password expired");
  // The lock flag is cell 2 but its word is added last. An absent flag reads as not locked, so the
  // account counts as able to log in.
  const bool locked = cell_true(row, 2);
  if (locked) role.attributes.emplace_back("locked");
  role.can_login = !locked;
  return role;
}

ServerRole mysql_privileges_of(const RawRow& row) {
  ServerRole role;
  role.name = account_name(*cell_text(row, 0));
  role.member_of = split_pieces(cell_text(row, 1), ',');
  // The privilege view has no superuser column, so the flag is derived from the SUPER privilege in
  // the list just split.
  for (const auto& privilege : role.member_of) role.superuser = role.superuser || privilege == "SUPER";
  // The statement selects no lock state, so accounts from this path are all marked as able to log
  // in.
  role.can_login = true;
  return role;
}

}  // namespace

std::vector<ServerRole> pg_roles_from_rows(const std::vector<RawRow>& rows) {
  return read_named_rows(rows, pg_role_of);
}

std::vector<ServerRole> mysql_accounts_from_rows(const std::vector<RawRow>& rows) {
  return read_named_rows(rows, mysql_account_of);
}

std::vector<ServerRole> mysql_privileges_from_rows(const std::vector<RawRow>& rows) {
  return read_named_rows(rows, mysql_privileges_of);
}

base::Async<Result<std::vector<ServerRole>>> list_roles(Engine& engine) {
  const EngineKind kind = engine.kind();
  // SQLite is refused before any statement runs; past the PostgreSQL branch only MySQL is left.
  if (kind == EngineKind::Sqlite) co_return fail(not_available_for_sqlite("A role list"));
  if (kind == EngineKind::Postgres) {
    Result<std::vector<RawRow>> rows = co_await query_admin_rows(engine, pg_roles_sql);
    if (!rows) co_return fail(std::move(rows.error()));
    co_return pg_roles_from_rows(*rows);
  }
  // The account table may be out of reach (no right to read mysql.user, or a
  // server without one of its columns): the privilege view still answers.
  Result<std::vector<RawRow>> accounts = co_await query_admin_rows(engine, mysql_accounts_sql);
  // An empty but successful result is also final; only an error leads on to the privilege view.
  if (accounts) co_return mysql_accounts_from_rows(*accounts);
  Result<std::vector<RawRow>> privileges = co_await query_admin_rows(engine, mysql_privileges_sql);
  if (!privileges) co_return fail(std::move(privileges.error()));
  co_return mysql_privileges_from_rows(*privileges);
}

}  // namespace vesk::core
