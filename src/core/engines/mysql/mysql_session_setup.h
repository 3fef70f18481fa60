#pragma once
// How every MySQL or MariaDB connection of an engine is prepared for its
// role before anything else runs on it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pool.h"
#include "core/engine/server_session_budget.h"
#include "core/engines/mysql/mysql_canceller.h"
#include "core/engines/mysql/mysql_run_connection.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// Pool connections wait at most 10 s for a lock, a row's or a table's
// metadata lock (which another session's LOCK TABLES or DDL holds; the
// server's own limit for it is a year), and run no statement longer than
// 300 s. MySQL and MariaDB name the statement limit differently
// (and count it in milliseconds and seconds): the form of the server's kind
// goes with the lock limits, and should that fail, each form alone, the one
// the server does not know failing unseen.
inline constexpr std::string_view mysql_lock_wait_statement =
    "SET SESSION lock_wait_timeout = 10, innodb_lock_wait_timeout = 10";
inline constexpr std::string_view mysql_statement_limit_statement = "SET SESSION max_execution_time = 300000";
inline constexpr std::string_view mariadb_statement_limit_statement = "SET SESSION max_statement_time = 300";

// The pool's after-connect hook: read-only sessions for a read-only engine
// (a refusal fails the hook, so the connection is never handed out), then
// the lock and statement limits, whose errors are dropped, unless the
// session's start made them (`mysql_pool_start_settings`).
base::Async<DbResult<void>> mysql_session_setup(MySqlConnection& connection, bool read_only);
// The pool's limits in MariaDB's form, for a pooled connection's start
// (`MySqlConnectOptions::start_settings`).
std::vector<std::string> mysql_pool_start_settings();
Pool<MySqlConnection>::AfterConnect mysql_after_connect(bool read_only);

// The lexing flags a session's SQL mode gives: backslash escapes unless
// NO_BACKSLASH_ESCAPES is named, double-quoted identifiers when ANSI_QUOTES
// or ANSI is. Names are compared without ASCII case, blanks around them
// ignored.
SessionFlags sql_mode_flags(std::string_view sql_mode);

// Whether the SQL mode names `name`, compared as `sql_mode_flags` compares.
bool sql_mode_names(std::string_view sql_mode, std::string_view name);

// MariaDB says so in its version text, in that letter case.
bool is_mariadb_version(std::string_view version);

struct MySqlRunConnectionOpened {
  std::unique_ptr<MySqlRunConnection> connection;
  std::shared_ptr<MySqlCanceller> canceller;
};

// A dedicated connection for a script run or an SQL session, outside the
// pool, opened within the connect deadline, without the pool's limits;
// read only when the engine is. Its lexing flags come from the session's
// SQL mode. A connection that fails after it opened is closed before the
// error is returned. With a `budget`, a session place is waited for before
// the login, in `holder`'s turn, and the connection and its canceller keep
// to the budget.
base::Async<Result<MySqlRunConnectionOpened>> open_mysql_run_connection(MySqlConnectOptions options,
                                                                        bool engine_read_only,
                                                                        SharedSessionBudget budget = nullptr,
                                                                        SessionHolder holder = SessionHolder::Owner);

}  // namespace vesk::core
