#include "core/engines/mysql/mysql_session_setup.h"

#include <algorithm>
#include <string>

#include "base/text/white_space.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/error/db_error_mapping.h"
#include "core/sql/sql_words.h"
#include "core/timeout/connect_deadline.h"

namespace vesk::core {

namespace {

constexpr std::string_view read_only_statement = "SET SESSION TRANSACTION READ ONLY";

}  // namespace

base::Async<DbResult<void>> mysql_session_setup(MySqlConnection& connection, bool read_only) {
  if (read_only) {
    if (auto done = co_await connection.execute(std::string(read_only_statement)); !done) {
      co_return db_fail(std::move(done.error()));
    }
  }
  for (const std::string_view statement :
       {mysql_lock_wait_statement, mysql_statement_limit_statement, mariadb_statement_limit_statement}) {
    (void)co_await connection.execute(std::string(statement));
  }
  co_return DbResult<void>();
}

Pool<MySqlConnection>::AfterConnect mysql_after_connect(bool read_only) {
  return [read_only](MySqlConnection& connection) { return mysql_session_setup(connection, read_only); };
}

bool sql_mode_names(std::string_view sql_mode, std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = sql_mode.find(',', start);
    const std::string_view piece =
        base::trim_white_space(sql_mode.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (ascii_iequals(piece, name)) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

SessionFlags sql_mode_flags(std::string_view sql_mode) {
  return {!sql_mode_names(sql_mode, "NO_BACKSLASH_ESCAPES"),
          sql_mode_names(sql_mode, "ANSI_QUOTES") || sql_mode_names(sql_mode, "ANSI")};
}

bool is_mariadb_version(std::string_view version) { return version.find("MariaDB") != std::string_view::npos; }

base::Async<Result<MySqlRunConnectionOpened>> open_mysql_run_connection(MySqlConnectOptions options,
                                                                        bool engine_read_only,
                                                                        SharedSessionBudget budget,
                                                                        SessionHolder holder) {
  // The place is taken before the login, so that its wait does not eat the
  // connect deadline; a run waiting here is queued behind the others.
  std::optional<SessionPlace> place;
  if (budget) {
    place = co_await take_run_session_place(*budget, holder);
    if (!place) co_return fail(VeskError(ErrorKind::Lost, "That connection is closed"));
  }
  auto connected = co_await connect_with_deadline_mysql(options);
  if (!connected) co_return fail(std::move(connected.error()));
  MySqlConnection connection = std::move(*connected);
  // Closed on every way out until it is handed over.
  struct CloseOnExit {
    MySqlConnection* connection;
    ~CloseOnExit() {
      if (connection != nullptr) connection->close();
    }
  } guard{&connection};

  auto id = co_await mysql_connection_id(connection);
  if (!id) co_return fail(map_db_error(std::move(id.error())));
  auto version = co_await mysql_fetch_text(connection, "SELECT VERSION()");
  if (!version) co_return fail(map_db_error(std::move(version.error())));
  if (engine_read_only) {
    if (auto done = co_await connection.execute(std::string(read_only_statement)); !done) {
      co_return fail(map_db_error(std::move(done.error())));
    }
  }
  // Read on every run connection, writable or not: the lexer must split and
  // judge the owner's statements as this session will read them.
  auto sql_mode = co_await mysql_fetch_text(connection, "SELECT @@sql_mode");
  if (!sql_mode) co_return fail(map_db_error(std::move(sql_mode.error())));
  const SessionFlags flags = sql_mode_flags(*sql_mode);

  guard.connection = nullptr;
  auto canceller = std::make_shared<MySqlCanceller>(std::move(options), *id, budget);
  auto run_connection = std::make_unique<MySqlRunConnection>(
      std::move(connection), flags.backslash_escapes, flags.ansi_quotes, is_mariadb_version(*version),
      sql_mode_names(*sql_mode, "EMPTY_STRING_IS_NULL"), std::move(place), engine_read_only);
  co_return MySqlRunConnectionOpened{std::move(run_connection), std::move(canceller)};
}

}  // namespace vesk::core
