#pragma once
// What a MariaDB stored routine does, read from its body. A read-only
// transaction does not stop a function from changing a global setting, and
// the server does not enforce the SQL_DATA_ACCESS or DETERMINISTIC a
// routine declares, so neither is taken as evidence: only the body is.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/driver/mysql_connection.h"

namespace vesk::core {

// One body (a routine's ROUTINE_DEFINITION or a view's VIEW_DEFINITION), as
// the server reads it.
struct RoutineBody {
  // What the body does past reading, as a phrase ("changes data (INSERT)",
  // "sets GLOBAL"); none when it only reads.
  std::optional<std::string> change;
  std::set<std::string> calls;  // functions and procedures it calls, lower-cased
  std::set<std::string> names;  // every other name it uses (tables, views), lower-cased
};

// Lexes `body` under `sql_mode` (the routine's own, as information_schema
// gives it: ANSI_QUOTES and NO_BACKSLASH_ESCAPES change what is a string).
// A change is any data-changing or schema statement, a lock, a file write,
// dynamic SQL, a call of a built-in that changes the server or the session,
// and a SET or SELECT … INTO of anything but the body's own variables, its
// `parameters` and user variables (so SET GLOBAL, SET @@…, SET PASSWORD and
// a session setting named bare all count).
RoutineBody read_routine_body(std::string_view body, std::string_view sql_mode,
                              std::span<const std::string> parameters = {});

// Why a read of `statement` (lexed with the session's flags) may do more
// than read, judged from information_schema on `connection`: a stored
// function it calls, or one a view it reads calls, whose body changes
// something, calls a routine that does, or cannot be read (a NULL
// ROUTINE_DEFINITION); a view whose definition cannot be read; a loadable
// function (`mysql.func`); a catalog that cannot be read. None when every
// routine it reaches only reads.
// One "?" per name, comma-separated, each name added to `params` in turn:
// the list of an IN (…) of catalog names. "NULL" for no names, which keeps
// the IN valid and matches nothing.
std::string mysql_name_marks(const std::set<std::string>& names, std::vector<std::optional<std::string>>& params);

base::Async<std::optional<std::string>> mysql_routines_concern(MySqlConnection& connection,
                                                                std::string_view statement, bool backslash_escapes,
                                                                bool ansi_quotes);

// `ahead` (a read-only transaction's start), then `mysql_routines_concern`:
// on MariaDB `ahead` goes in one compound statement with the judgement's
// first reading, one round trip for both, and it still runs before anything
// is read. `ahead`'s own failure fails the call, with nothing judged.
base::Async<DbResult<std::optional<std::string>>> mysql_routines_concern_after(MySqlConnection& connection,
                                                                               std::string ahead,
                                                                               std::string_view statement,
                                                                               bool backslash_escapes,
                                                                               bool ansi_quotes);

}  // namespace vesk::core
