#include "core/engines/postgres/pg_session_setup.h"

#include "core/engines/postgres/pg_queries.h"
#include "core/error/db_error_mapping.h"
#include "core/timeout/connect_deadline.h"

namespace vesk::core {

namespace {

constexpr std::string_view read_only_statement = "SET default_transaction_read_only = on";

base::Async<DbResult<void>> run_params(PgConnection& connection, std::string sql,
                                       std::vector<std::optional<std::string>> params) {
  auto rows = co_await pg_fetch_rows(connection, std::move(sql), std::move(params));
  if (!rows) co_return db_fail(std::move(rows.error()));
  co_return DbResult<void>();
}

bool is_on(std::string_view value) {
  return value.size() == 2 && (value[0] == 'o' || value[0] == 'O') && (value[1] == 'n' || value[1] == 'N');
}

// The steps after the connection opened; an error leaves the closing to
// the caller.
base::Async<DbResult<PgRunConnectionOpened>> prepare_run_connection(PgConnection& connection, PgOptions& options,
                                                                     std::optional<std::string> time_zone,
                                                                     bool read_only_session,
                                                                     std::optional<SessionPlace> place) {
  auto setting = apply_pg_run_settings(connection, time_zone, read_only_session);
  if (auto set = co_await std::move(setting); !set) co_return db_fail(std::move(set.error()));
  auto pid = co_await pg_backend_pid(connection);
  if (!pid) co_return db_fail(std::move(pid.error()));
  bool backslash_escapes = false;
  if (read_only_session) {
    auto conforming = co_await pg_fetch_value(connection, "SELECT current_setting('standard_conforming_strings')");
    if (!conforming) co_return db_fail(std::move(conforming.error()));
    backslash_escapes = !is_on(*conforming);
  }
  PgRunConnectionOpened opened;
  opened.canceller = std::make_shared<PgCanceller>(std::move(options), *pid);
  opened.connection = std::make_unique<PgRunConnection>(std::move(connection), backslash_escapes, read_only_session,
                                                        std::move(time_zone), std::move(place));
  co_return opened;
}

}  // namespace

base::Async<void> apply_pg_session_settings(std::optional<std::string> time_zone, PgConnection& connection,
                                            bool with_timeouts) {
  // A plain scan of a large table starts where another scan of it last
  // stood unless this is off; then two readings of one unordered query
  // (a held page and the pages fetched after it) would not join up.
  (void)co_await connection.execute("SET synchronize_seqscans = off");
  if (time_zone) {
    std::vector<std::optional<std::string>> params{std::move(*time_zone)};
    (void)co_await run_params(connection, "SELECT set_config('TimeZone', $1, false)", std::move(params));
  }
  if (with_timeouts) {
    std::vector<std::optional<std::string>> params{std::string(pg_pool_lock_timeout_ms),
                                                   std::string(pg_pool_statement_timeout_ms)};
    (void)co_await run_params(
        connection, "SELECT set_config('lock_timeout', $1, false), set_config('statement_timeout', $2, false)",
        std::move(params));
  }
}

base::Async<DbResult<void>> apply_pg_run_settings(PgConnection& connection, std::optional<std::string> time_zone,
                                                  bool read_only_session) {
  co_await apply_pg_session_settings(std::move(time_zone), connection, false);
  if (read_only_session) {
    if (auto set = co_await connection.execute(std::string(read_only_statement)); !set) {
      co_return db_fail(std::move(set.error()));
    }
  }
  co_return DbResult<void>();
}

Pool<PgConnection>::AfterConnect pg_after_connect(std::optional<std::string> time_zone, bool read_only) {
  return [time_zone = std::move(time_zone), read_only](PgConnection& connection) -> base::Async<DbResult<void>> {
    if (read_only) {
      if (auto set = co_await connection.execute(std::string(read_only_statement)); !set) {
        co_return db_fail(std::move(set.error()));
      }
    }
    co_await apply_pg_session_settings(time_zone, connection, true);
    co_return DbResult<void>();
  };
}

base::Async<Result<PgRunConnectionOpened>> open_pg_run_connection(PgOptions options,
                                                                   std::optional<std::string> time_zone,
                                                                   bool writable, bool engine_read_only,
                                                                   SessionHolder holder) {
  // The place is taken before the login, so that its wait does not eat the
  // connect deadline; a run waiting here is queued behind the others.
  std::optional<SessionPlace> place;
  if (options.budget) {
    place = co_await take_run_session_place(*options.budget, holder);
    if (!place) co_return fail(VeskError(ErrorKind::Lost, "That connection is closed"));
  }
  auto connection = co_await connect_with_deadline_pg(options.connect);
  if (!connection) co_return fail(std::move(connection.error()));
  auto prepared = co_await prepare_run_connection(*connection, options, std::move(time_zone),
                                                  !writable || engine_read_only, std::move(place));
  if (!prepared) {
    connection->close();
    co_return fail(map_db_error(std::move(prepared.error())));
  }
  co_return std::move(*prepared);
}

}  // namespace vesk::core
