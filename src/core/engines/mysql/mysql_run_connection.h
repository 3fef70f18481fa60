#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/server_session_budget.h"
#include "core/driver/mysql_connection.h"
#include "core/engine/run_connection.h"
#include "core/run/import_script.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// At most this many rows are kept by one statement, over all its result sets.
inline constexpr std::size_t mysql_row_cap = 10'000;

// A dedicated MySQL or MariaDB connection for a script run or an SQL
// session; it never goes back to a pool, except one lent from it for an
// import. Statements go out as plain text;
// a prepared statement only describes a statement that returned no row.
class MySqlRunConnection final : public RunConnection {
 public:
  // `place` is the engine's session place the connection holds until it is
  // closed. `empty_string_is_null`: the session's SQL mode names
  // EMPTY_STRING_IS_NULL.
  // `read_only_session`: the connection was opened read only, which a
  // session reset must set again.
  MySqlRunConnection(MySqlConnection connection, bool backslash_escapes, bool ansi_quotes, bool is_mariadb,
                     bool empty_string_is_null, std::optional<SessionPlace> place = std::nullopt,
                     bool read_only_session = false);

  SessionFlags session_flags() const override { return {backslash_escapes_, ansi_quotes_}; }
  base::Async<Result<void>> begin_read_only() override;
  base::Async<void> rollback() override;
  // The server ended the connection while the session sat idle: a
  // statement sent now would not reach it. Asked without a round trip.
  bool closed_while_idle() { return connection_.closed_while_idle(); }
  // Read only, a statement that calls a stored or loadable function is
  // refused before it is sent: such a function may change settings or data
  // that no read-only transaction keeps.
  base::Async<Result<StatementOutcome>> execute(const ScriptStatement& statement, bool read_only) override;
  // On MariaDB the read-only transaction's start goes with the judgement's
  // first reading, in one round trip.
  base::Async<Result<StatementOutcome>> execute_read_only(const ScriptStatement& statement) override;
  base::Async<TransactionState> probe_transaction() override;
  base::Async<void> rollback_quietly() override;
  base::Async<void> close() override;
  base::Async<Result<void>> execute_text(std::string text) override;
  // The connection reads an answer as the server sends it
  // (`mysql_use_result`), so the rows stream; only the first result's rows
  // are handed over.
  base::Async<Result<std::uint64_t>> stream_rows(const ScriptStatement& statement, RowStream& stream) override;
  // Resets the session, so that user variables and LAST_INSERT_ID(x) do
  // not carry over to the next run, then sets again what the connection
  // was opened with.
  base::Async<Result<void>> restore_session() override;
  // The reset rolls back whatever transaction is open.
  bool restore_ends_transaction() const override { return true; }

  // Runs `bound`, the statement `literal` with its values apart, as a
  // prepared statement that stays prepared for the next one of the same
  // text. Values that bound would not be stored as their literals are
  // (`mysql_binds_as_literal`), and a statement the server will not
  // prepare, run as `literal`, which the caller keeps alive.
  base::Async<Result<StatementOutcome>> execute_bound(BoundStatement bound, const ScriptStatement& literal);

  // For an import on a pooled MariaDB session: `settings` (a "SET STATEMENT
  // ... FOR " that holds for one statement only) goes ahead of each
  // statement `execute_bound` and `execute_under_settings` send, so the
  // session keeps its own.
  void send_statements_under(std::string settings) { statement_settings_ = std::move(settings); }
  // `execute` of `statement` behind the settings of `send_statements_under`.
  base::Async<Result<StatementOutcome>> execute_under_settings(const ScriptStatement& statement);
  // Runs `begin`, a BEGIN, as one MariaDB compound statement that also
  // reads the session's SQL mode, in one round trip, and takes the lexing
  // flags and the empty-string rule from that mode: for a session whose
  // start left the mode unread here (a pooled one).
  base::Async<Result<StatementOutcome>> begin_reading_sql_mode(const ScriptStatement& begin);

  bool is_mariadb() const { return is_mariadb_; }
  MySqlConnection& connection() { return connection_; }
  // From here on each statement that may write is judged first by what it
  // reaches (`judged_write_access`, `mysql_write_concern`), and fails unrun
  // with `unnamed_effect_error` when that could change what its text does
  // not say.
  void judge_writes() { judge_writes_ = true; }

 private:
  // Keeps the origins that information_schema confirms, marking views. The
  // same reading gives the session's time_zone, in which the server wrote the
  // rows' TIMESTAMP texts (none when nothing was looked up: no origin and
  // no TIMESTAMP column).
  base::Async<std::optional<std::string>> check_origins(std::vector<ResultColumn>& columns);
  // `execute` once the statement was judged.
  base::Async<Result<StatementOutcome>> execute_judged(const ScriptStatement& statement);

  // Declared before the connection, so that it is given back only after the
  // connection has closed.
  std::optional<SessionPlace> place_;
  MySqlConnection connection_;
  bool backslash_escapes_ = true;
  bool ansi_quotes_ = false;
  bool is_mariadb_ = false;
  bool empty_string_is_null_ = false;
  bool read_only_session_ = false;
  bool judge_writes_ = false;
  std::string statement_settings_;
};

// Whether every value of `bound`, sent apart as text, is stored as its
// literal in the statement's text would be. Not so for a binary value (its
// literal is a hex string, which the server converts by rules of its own),
// text that is not UTF-8 (its literal is converted on the way in), an empty
// text in a session that makes empty strings NULL (only a bound one
// becomes NULL), nor for more values than one prepared statement takes.
bool mysql_binds_as_literal(const BoundStatement& bound, bool empty_string_is_null);

// The column's type as the client names it, in upper case ("VARCHAR",
// "BIGINT UNSIGNED", "BLOB"); a binary character set makes the binary name.
std::string mysql_type_name(const MySqlColumn& column);

// The table column a result column comes from, when the server names one.
std::optional<ColumnSource> mysql_column_origin(const MySqlColumn& column);

// The cell of one value: binary types as the binary cell text, the zero date
// of the binary row format as NULL, anything else as UTF-8 with invalid
// sequences replaced; with `cut`, a long value is kept cut (see `RowKeeping`).
Cell mysql_cell(std::string_view type_name, int type, std::optional<std::string_view> raw, bool cut = false);

// N of the last " at line N" in a server message; none without one, or when
// N is not a 32-bit number.
std::optional<std::uint32_t> mysql_error_line(std::string_view message);

}  // namespace vesk::core
