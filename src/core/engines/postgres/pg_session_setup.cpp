#include "core/engines/postgres/pg_session_setup.h"

#include <algorithm>
#include <string_view>

#include "core/engines/postgres/pg_queries.h"
#include "core/engines/postgres/pg_row_reader.h"
#include "core/error/db_error_mapping.h"
#include "core/timeout/connect_deadline.h"

namespace vesk::core {

namespace {

constexpr std::string_view read_only_statement = "SET default_transaction_read_only = on";
constexpr std::string_view seqscans_statement = "SET synchronize_seqscans = off";
constexpr std::string_view zone_statement = "SELECT set_config('TimeZone', $1, false)";
constexpr std::string_view limits_statement =
    "SELECT set_config('lock_timeout', $1, false), set_config('statement_timeout', $2, false)";
constexpr std::string_view conforming_statement = "SELECT current_setting('standard_conforming_strings')";

base::Async<DbResult<void>> run_params(PgConnection& connection, std::string sql,
                                       std::vector<std::optional<std::string>> params) {
  auto rows = co_await pg_fetch_rows(connection, std::move(sql), std::move(params));
  if (!rows) co_return db_fail(std::move(rows.error()));
  co_return DbResult<void>();
}

bool is_on(std::string_view value) {
  return value.size() == 2 && (value[0] == 'o' || value[0] == 'O') && (value[1] == 'n' || value[1] == 'N');
}

PgPipelinedStatement plain(std::string_view sql) { return PgPipelinedStatement{std::string(sql), {}}; }

// A plain scan of a large table starts where another scan of it last stood
// unless synchronized scans are off; then two readings of one unordered
// query (a held page and the pages fetched after it) would not join up.
std::vector<PgPipelinedStatement> session_setting_statements(const std::optional<std::string>& time_zone,
                                                             bool with_timeouts) {
  std::vector<PgPipelinedStatement> statements{plain(seqscans_statement)};
  if (time_zone) statements.push_back({std::string(zone_statement), {*time_zone}});
  if (with_timeouts) {
    statements.push_back({std::string(limits_statement),
                          {std::string(pg_pool_lock_timeout_ms), std::string(pg_pool_statement_timeout_ms)}});
  }
  return statements;
}

// The answers of `count` statements sent with `send_pipeline`, each giving
// a row at most; their rows are dropped.
base::Async<DbResult<void>> read_setting_answers(PgConnection& connection, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (auto read = co_await pg_read_statement_table(connection, 1); !read) co_return db_fail(std::move(read.error()));
  }
  co_return co_await connection.discard_rest();
}

// Statements that set a session up, in one round trip. Their pipeline is
// one transaction: when one fails, none holds, and a caller whose
// connection is still fit goes through them one by one, as each may fail
// in its own way (a zone the server does not know leaves the others set).
base::Async<DbResult<void>> set_in_one_round_trip(PgConnection& connection,
                                                  std::vector<PgPipelinedStatement> statements) {
  const std::size_t count = statements.size();
  if (auto sent = co_await connection.send_pipeline(std::move(statements)); !sent) {
    co_return db_fail(std::move(sent.error()));
  }
  co_return co_await read_setting_answers(connection, count);
}

base::Async<void> apply_settings_one_by_one(const std::optional<std::string>& time_zone, PgConnection& connection,
                                            bool with_timeouts) {
  (void)co_await connection.execute(std::string(seqscans_statement));
  if (time_zone) {
    std::vector<std::optional<std::string>> params{*time_zone};
    (void)co_await run_params(connection, std::string(zone_statement), std::move(params));
  }
  if (with_timeouts) {
    std::vector<std::optional<std::string>> params{std::string(pg_pool_lock_timeout_ms),
                                                   std::string(pg_pool_statement_timeout_ms)};
    (void)co_await run_params(connection, std::string(limits_statement), std::move(params));
  }
}

base::Async<DbResult<void>> apply_run_settings_one_by_one(PgConnection& connection,
                                                          const std::optional<std::string>& time_zone,
                                                          bool read_only_session) {
  co_await apply_settings_one_by_one(time_zone, connection, false);
  if (read_only_session) {
    if (auto set = co_await connection.execute(std::string(read_only_statement)); !set) {
      co_return db_fail(std::move(set.error()));
    }
  }
  co_return DbResult<void>();
}

std::vector<PgPipelinedStatement> run_setting_statements(std::vector<std::string> first,
                                                         const std::optional<std::string>& time_zone,
                                                         bool read_only_session) {
  std::vector<PgPipelinedStatement> statements;
  for (std::string& sql : first) statements.push_back({std::move(sql), {}});
  if (read_only_session) statements.push_back(plain(read_only_statement));
  for (PgPipelinedStatement& setting : session_setting_statements(time_zone, false)) {
    statements.push_back(std::move(setting));
  }
  return statements;
}

struct RunSessionFacts {
  std::int32_t pid = 0;
  bool backslash_escapes = false;
};

// The run session's settings, its process id and, for a read-only session,
// how it reads backslashes, in one round trip.
base::Async<DbResult<RunSessionFacts>> prepare_in_one_round_trip(PgConnection& connection,
                                                                 const std::optional<std::string>& time_zone,
                                                                 bool read_only_session) {
  std::vector<PgPipelinedStatement> statements{plain(backend_pid_sql)};
  std::vector<PgPipelinedStatement> settings = run_setting_statements({}, time_zone, read_only_session);
  const std::size_t setting_count = settings.size();
  for (PgPipelinedStatement& setting : settings) statements.push_back(std::move(setting));
  if (read_only_session) statements.push_back(plain(conforming_statement));
  if (auto sent = co_await connection.send_pipeline(std::move(statements)); !sent) {
    co_return db_fail(std::move(sent.error()));
  }
  RunSessionFacts facts;
  auto pid = co_await pg_read_backend_pid(connection);
  if (!pid) co_return db_fail(std::move(pid.error()));
  facts.pid = *pid;
  for (std::size_t i = 0; i < setting_count; ++i) {
    if (auto read = co_await pg_read_statement_table(connection, 1); !read) co_return db_fail(std::move(read.error()));
  }
  if (read_only_session) {
    auto conforming = co_await pg_read_statement_table(connection, 1);
    if (!conforming) co_return db_fail(std::move(conforming.error()));
    if (conforming->rows.empty() || conforming->rows.front().empty() || !conforming->rows.front().front()) {
      co_return db_fail(DbClientError::of_class(DbErrorClass::Other, "no rows returned by a query that expected one"));
    }
    facts.backslash_escapes = !is_on(*conforming->rows.front().front());
  }
  if (auto ended = co_await connection.discard_rest(); !ended) co_return db_fail(std::move(ended.error()));
  co_return facts;
}

base::Async<DbResult<RunSessionFacts>> prepare_one_by_one(PgConnection& connection,
                                                          const std::optional<std::string>& time_zone,
                                                          bool read_only_session) {
  if (auto set = co_await apply_run_settings_one_by_one(connection, time_zone, read_only_session); !set) {
    co_return db_fail(std::move(set.error()));
  }
  auto pid = co_await pg_backend_pid(connection);
  if (!pid) co_return db_fail(std::move(pid.error()));
  RunSessionFacts facts{*pid, false};
  if (read_only_session) {
    auto conforming = co_await pg_fetch_value(connection, std::string(conforming_statement));
    if (!conforming) co_return db_fail(std::move(conforming.error()));
    facts.backslash_escapes = !is_on(*conforming);
  }
  co_return facts;
}

// The steps after the connection opened; an error leaves the closing to
// the caller.
base::Async<DbResult<PgRunConnectionOpened>> prepare_run_connection(PgConnection& connection, PgOptions& options,
                                                                     std::optional<std::string> time_zone,
                                                                     bool read_only_session,
                                                                     std::optional<SessionPlace> place,
                                                                     SessionHolder holder) {
  auto facts = co_await prepare_in_one_round_trip(connection, time_zone, read_only_session);
  if (!facts && connection.reusable()) facts = co_await prepare_one_by_one(connection, time_zone, read_only_session);
  if (!facts) co_return db_fail(std::move(facts.error()));
  PgRunConnectionOpened opened;
  opened.canceller = std::make_shared<PgCanceller>(std::move(options), facts->pid);
  opened.connection = std::make_unique<PgRunConnection>(std::move(connection), facts->backslash_escapes,
                                                        read_only_session, std::move(time_zone), std::move(place),
                                                        holder);
  co_return opened;
}

}  // namespace

base::Async<void> apply_pg_session_settings(std::optional<std::string> time_zone, PgConnection& connection,
                                            bool with_timeouts) {
  auto set = co_await set_in_one_round_trip(connection, session_setting_statements(time_zone, with_timeouts));
  if (!set && connection.reusable()) co_await apply_settings_one_by_one(time_zone, connection, with_timeouts);
}

base::Async<DbResult<void>> apply_pg_run_settings(PgConnection& connection, std::optional<std::string> time_zone,
                                                  bool read_only_session, std::vector<std::string> first) {
  auto set = co_await set_in_one_round_trip(connection, run_setting_statements(first, time_zone, read_only_session));
  if (set || !connection.reusable()) co_return set;
  for (std::string& sql : first) {
    if (auto done = co_await connection.execute(std::move(sql)); !done) co_return db_fail(std::move(done.error()));
  }
  co_return co_await apply_run_settings_one_by_one(connection, time_zone, read_only_session);
}

std::optional<std::string> pg_run_settings_text(const std::optional<std::string>& time_zone, bool read_only_session) {
  std::string text;
  if (read_only_session) text += std::string(read_only_statement) + ";\n";
  text += seqscans_statement;
  if (time_zone) {
    // Written into the text rather than bound: a name of these characters
    // reads the same whether or not the server takes backslashes as escapes.
    const bool plain = !time_zone->empty() && std::all_of(time_zone->begin(), time_zone->end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             std::string_view("/_+-:.").find(c) != std::string_view::npos;
    });
    if (!plain) return std::nullopt;
    text += ";\nSELECT set_config('TimeZone', '" + *time_zone + "', false)";
  }
  return text;
}

Pool<PgConnection>::AfterConnect pg_after_connect(std::optional<std::string> time_zone, bool read_only) {
  return [time_zone = std::move(time_zone), read_only](PgConnection& connection) -> base::Async<DbResult<void>> {
    std::vector<PgPipelinedStatement> statements;
    if (read_only) statements.push_back(plain(read_only_statement));
    for (PgPipelinedStatement& setting : session_setting_statements(time_zone, true)) {
      statements.push_back(std::move(setting));
    }
    auto set = co_await set_in_one_round_trip(connection, std::move(statements));
    if (set || !connection.reusable()) co_return set;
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
                                                  !writable || engine_read_only, std::move(place), holder);
  if (!prepared) {
    connection->close();
    co_return fail(map_db_error(std::move(prepared.error())));
  }
  co_return std::move(*prepared);
}

}  // namespace vesk::core
