#pragma once
// How every PostgreSQL connection of an engine is prepared for its role
// before anything else runs on it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/driver/pg_connection.h"
#include "core/driver/pool.h"
#include "core/engines/postgres/pg_canceller.h"
#include "core/engines/postgres/pg_connect_settings.h"
#include "core/engines/postgres/pg_run_connection.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// Pool connections wait at most 10 s for a lock and run no statement longer
// than 300 s; run connections keep the server's own limits.
inline constexpr std::string_view pg_pool_lock_timeout_ms = "10000";
inline constexpr std::string_view pg_pool_statement_timeout_ms = "300000";

// Turns synchronized scans off, so that an unchanged table is read in one
// order from run to run, and sets the session time zone (when given) and,
// when asked, the pool's lock and statement time limits. A setting the server refuses leaves the session
// as it was (a zone it does not know leaves it in UTC); nothing fails.
base::Async<void> apply_pg_session_settings(std::optional<std::string> time_zone, PgConnection& connection,
                                            bool with_timeouts);

// What a run connection is opened with: the session time zone (when given)
// and, for a read-only session, read-only transactions; only the latter can
// fail. `first`, statements without parameters that must all succeed (a
// reset of the session), go ahead of them in the same round trip.
base::Async<DbResult<void>> apply_pg_run_settings(PgConnection& connection, std::optional<std::string> time_zone,
                                                  bool read_only_session, std::vector<std::string> first = {});

// The settings `apply_pg_run_settings` sends after its `first`, in the same
// order, as one text for the simple query protocol that other commands go
// ahead of; none when the time zone's name holds a character that a
// literal could not carry as it stands.
std::optional<std::string> pg_run_settings_text(const std::optional<std::string>& time_zone, bool read_only_session);

// The pool's after-connect hook: read-only sessions for a read-only engine
// (a refusal fails the hook, so the connection is never handed out), then
// the session settings with the time limits, whose errors are dropped.
Pool<PgConnection>::AfterConnect pg_after_connect(std::optional<std::string> time_zone, bool read_only);

struct PgRunConnectionOpened {
  std::unique_ptr<PgRunConnection> connection;
  std::shared_ptr<PgCanceller> canceller;
};

// A dedicated connection for a script run or an SQL session, outside the
// pool, opened within the connect deadline; read only unless `writable` and
// the engine is writable. A connection that fails after it opened is closed
// before the error is returned. With a budget in `options`, the session
// place is waited for in `holder`'s turn.
base::Async<Result<PgRunConnectionOpened>> open_pg_run_connection(PgOptions options,
                                                                   std::optional<std::string> time_zone,
                                                                   bool writable, bool engine_read_only,
                                                                   SessionHolder holder = SessionHolder::Owner);

}  // namespace vesk::core
