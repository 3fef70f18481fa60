#include "core/engines/mysql/mysql_session_setup.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "base/text/white_space.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/error/db_error_mapping.h"
#include "core/sql/sql_words.h"
#include "core/timeout/connect_deadline.h"

namespace vesk::core {

namespace {

constexpr std::string_view read_only_statement = "SET SESSION TRANSACTION READ ONLY";

// What the session's start read, else asked in one reading.
base::Async<DbResult<MySqlSessionFacts>> read_run_session_facts(MySqlConnection& connection) {
  if (auto kept = connection.take_start_facts()) co_return std::move(*kept);
  auto rows = co_await mysql_fetch_rows(connection, "SELECT CONNECTION_ID(), VERSION(), @@sql_mode", {}, 1);
  if (!rows) co_return db_fail(std::move(rows.error()));
  if (rows->rows.size() != 1 || rows->rows.front().size() != 3) {
    co_return db_fail(DbClientError::of_class(DbErrorClass::Other, "no rows returned by a query that expected one"));
  }
  auto& row = rows->rows.front();
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (!row[i]) co_return db_fail(mysql_decode_error(rows->columns[i].name, "unexpected null"));
  }
  MySqlSessionFacts facts;
  const std::string& id = *row[0];
  const auto [end, status] = std::from_chars(id.data(), id.data() + id.size(), facts.id);
  if (status != std::errc() || end != id.data() + id.size()) {
    co_return db_fail(mysql_decode_error("CONNECTION_ID()", "not an unsigned integer: " + id));
  }
  facts.version = std::move(*row[1]);
  facts.sql_mode = std::move(*row[2]);
  co_return facts;
}

}  // namespace

base::Async<DbResult<void>> mysql_session_setup(MySqlConnection& connection, bool read_only) {
  if (read_only) {
    if (auto done = co_await connection.execute(std::string(read_only_statement)); !done) {
      co_return db_fail(std::move(done.error()));
    }
  }
  // Made with the session's start, in its round trip.
  if (connection.start_settings_applied()) co_return DbResult<void>();
  // The server named its kind in its greeting: the limits it knows go as
  // one statement. Should that fail, each goes alone, its error dropped.
  const bool mariadb = is_mariadb_version(connection.server_version());
  std::string limits = std::string(mysql_lock_wait_statement) + ", " +
                       std::string((mariadb ? mariadb_statement_limit_statement : mysql_statement_limit_statement)
                                       .substr(std::string_view("SET SESSION ").size()));
  if (auto together = co_await connection.execute(std::move(limits)); together) co_return DbResult<void>();
  for (const std::string_view statement :
       {mysql_lock_wait_statement, mysql_statement_limit_statement, mariadb_statement_limit_statement}) {
    (void)co_await connection.execute(std::string(statement));
  }
  co_return DbResult<void>();
}

std::vector<std::string> mysql_pool_start_settings() {
  return {std::string(mysql_lock_wait_statement), std::string(mariadb_statement_limit_statement)};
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

  // What KILL QUERY names, the server's kind and the SQL mode in one
  // reading. The mode is read on every run connection, writable or not: the
  // lexer must split and judge the owner's statements as this session reads
  // them.
  auto facts = co_await read_run_session_facts(connection);
  if (!facts) co_return fail(map_db_error(std::move(facts.error())));
  if (engine_read_only) {
    if (auto done = co_await connection.execute(std::string(read_only_statement)); !done) {
      co_return fail(map_db_error(std::move(done.error())));
    }
  }
  const SessionFlags flags = sql_mode_flags(facts->sql_mode);

  guard.connection = nullptr;
  auto canceller = std::make_shared<MySqlCanceller>(std::move(options), facts->id, budget);
  auto run_connection = std::make_unique<MySqlRunConnection>(
      std::move(connection), flags.backslash_escapes, flags.ansi_quotes, is_mariadb_version(facts->version),
      sql_mode_names(facts->sql_mode, "EMPTY_STRING_IS_NULL"), std::move(place), engine_read_only);
  co_return MySqlRunConnectionOpened{std::move(run_connection), std::move(canceller)};
}

}  // namespace vesk::core
