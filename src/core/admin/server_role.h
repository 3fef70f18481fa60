#pragma once
// The roles of a PostgreSQL server and the accounts of a MySQL server, with
// their capabilities as short words. SQLite has no roles.

#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

struct ServerRole {
  std::string name;  // role name, or the MySQL account as user@host
  bool superuser = false;
  bool can_login = false;
  std::vector<std::string> attributes;  // capability words, in a fixed order
  // PostgreSQL: the roles this role is a member of; MySQL from the privilege
  // view: the account's global privilege names; else empty.
  std::vector<std::string> member_of;

  friend bool operator==(const ServerRole&, const ServerRole&) = default;
};

// The statements: PostgreSQL's roles, MySQL's account table and, when that
// cannot be read, its privilege view.
extern const char* const pg_roles_sql;
extern const char* const mysql_accounts_sql;
extern const char* const mysql_privileges_sql;

// Each statement's rows as roles, in row order; rows without a name are
// skipped.
std::vector<ServerRole> pg_roles_from_rows(const std::vector<RawRow>& rows);
std::vector<ServerRole> mysql_accounts_from_rows(const std::vector<RawRow>& rows);
std::vector<ServerRole> mysql_privileges_from_rows(const std::vector<RawRow>& rows);

// Lists the roles. On MySQL a failure of the account table is dropped and
// the privilege view answers instead; only its failure is reported. SQLite
// answers kind Other "A role list is not available for SQLite".
base::Async<Result<std::vector<ServerRole>>> list_roles(Engine& engine);

}  // namespace vesk::core
