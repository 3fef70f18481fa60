#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/driver/db_result.h"
#include "core/driver/mysql_connect_options.h"

struct st_mysql;

namespace vesk::core {

// One column of the result set being read.
struct MySqlColumn {
  std::string name;
  std::string original_name;  // the table column's own name; empty when none
  std::string table;          // the table (or its alias) the column comes from
  std::string original_table;
  std::string schema;
  int type = 0;               // enum_field_types
  unsigned flags = 0;         // NOT_NULL_FLAG, BINARY_FLAG ...
  unsigned charset = 0;       // 63 is binary
};

enum class MySqlItemKind : std::uint8_t {
  Row,         // `cells` holds one row of the current result set
  Rows,        // rows went to a rows sink, which asked for a pause; more may follow
  CommandEnd,  // one statement result finished: `affected_rows` for a change, `has_rows` for a read
  End,         // the whole answer has been read
};

struct MySqlItem {
  MySqlItemKind kind = MySqlItemKind::End;
  // Views into the client's row buffer: valid until the next call.
  std::vector<std::optional<std::string_view>> cells;
  std::uint64_t affected_rows = 0;
  bool has_rows = false;
};

// What a session is, as its start left it: the id KILL names, the
// server's VERSION() and the SQL mode in force.
struct MySqlSessionFacts {
  std::uint64_t id = 0;
  std::string version;
  std::string sql_mode;
};

// Every row of a prepared statement, its cells as text (absent for NULL),
// and the rows a change affected.
struct MySqlRows {
  std::vector<MySqlColumn> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::uint64_t affected_rows = 0;
};

// What a bound compound statement answered: its result sets read whole,
// in order, and the error that ended the answer before its end (a statement
// that failed, a connection that gave out, or a set cut off with the
// connection), when one did.
struct MySqlBoundSets {
  std::vector<MySqlRows> sets;
  std::optional<DbClientError> failure;
};

// One MySQL or MariaDB connection on Connector/C's non-blocking interface,
// driven by the runtime's waits on its socket. Used by one task at a time.
//
// The connection reports changed rows as found rows (a rewrite of an
// unchanged value counts), never runs several statements from one text, and
// takes several results from one statement (procedures). It never answers a
// server's request to send a local file.
//
// A statement is sent, then its answer is read item by item with `next`; an
// answer left unread is read and dropped before the next statement goes
// out. A call whose task was dropped half-way leaves the connection unusable.
class MySqlConnection {
 public:
  // Opens a connection and runs the session's start-up statement. Nothing
  // bounds the time it takes; callers race it against their own deadline.
  static base::Async<DbResult<MySqlConnection>> connect(MySqlConnectOptions options);

  MySqlConnection(MySqlConnection&&) noexcept;
  MySqlConnection& operator=(MySqlConnection&&) noexcept;
  ~MySqlConnection();

  base::Async<DbResult<void>> send_query(std::string sql);
  // The next item of the answer; a failed statement ends the answer.
  base::Async<DbResult<MySqlItem>> next();
  // Like `next`, but the rows of a result set go to `sink` as they come,
  // many in one call; the cells are views valid during the sink's call
  // only. The sink answers false to pause: the call then returns `Rows`.
  using RowsSink = std::function<bool(std::span<const std::optional<std::string_view>>)>;
  base::Async<DbResult<MySqlItem>> next_rows(const RowsSink& sink);
  base::Async<DbResult<void>> discard_rest();
  // The columns of the result set being read.
  const std::vector<MySqlColumn>& columns() const;

  // Prepares one statement, binds each parameter ("?" in order; none for
  // NULL) as a string, runs it and keeps all its rows as text, within the
  // bound of a kept answer (past it the call fails and the connection is
  // only fit to be closed). Values never enter the statement's text. With
  // `at_most`, a row past that many cuts the statement off: the rows before
  // it come back and the connection is only fit to be closed.
  base::Async<DbResult<MySqlRows>> query_params(std::string sql, std::vector<std::optional<std::string>> params,
                                                std::optional<std::size_t> at_most = std::nullopt);

  // Prepares one statement, binds its parameters like `query_params` and
  // hands its rows to `row` one at a time as they arrive, so memory holds one
  // row whatever the result's size. When `row` gives false the reading stops
  // and the rest is left unread: the connection is then out of step and is
  // only fit to be closed.
  using RowSink = std::function<base::Async<bool>(std::vector<std::optional<std::string_view>>)>;
  base::Async<DbResult<void>> stream_params(std::string sql, std::vector<std::optional<std::string>> params,
                                            RowSink row);

  // Prepares one statement without running it: the columns it would
  // return (none for a statement without rows).
  base::Async<DbResult<std::vector<MySqlColumn>>> describe(std::string sql);

  // Runs `sql`, a statement that returns no rows, with a "?" for each of
  // `values`, bound in order as text in the session's character set (NULL
  // when absent). The statement stays prepared on the server for the next
  // call with the same text, so only the values travel then. The rows it
  // affected; none when the server would not prepare the statement (a
  // caller may then run it as text and meet the server's own verdict).
  // The values are read only during the call.
  base::Async<DbResult<std::optional<std::uint64_t>>> execute_bound(
      const std::string& sql, std::span<const std::optional<std::string_view>> values);

  // Runs `sql`, one statement that gives several result sets (a compound
  // statement), with its values bound as `execute_bound` binds them, and
  // keeps it prepared for the next call with the same text. Each set's rows
  // are read one at a time as they come, within one bound of a kept answer
  // for all of them. The sets read whole, in order, up to the first
  // statement that failed; a set that sends a row past `at_most`, or past
  // the bound, is cut off with the connection (only fit to be closed then)
  // and is not among them. An error when the statement could not be
  // prepared or run at all.
  base::Async<DbResult<std::vector<MySqlRows>>> query_sets_bound(
      const std::string& sql, std::span<const std::optional<std::string_view>> values, std::size_t at_most);

  // As `query_sets_bound`, for a statement whose every step matters: its
  // failure comes back with the sets read before it, whenever it came, and
  // none when the server would not prepare the text (nothing of it ran).
  // An error only when nothing of it was sent to run.
  base::Async<DbResult<std::optional<MySqlBoundSets>>> run_sets_bound(
      const std::string& sql, std::span<const std::optional<std::string_view>> values, std::size_t at_most);

  // Runs a statement and drops its rows: the rows it affected.
  base::Async<DbResult<std::uint64_t>> execute(std::string sql);
  base::Async<DbResult<void>> ping();
  // Puts the session back as a new login has it (COM_RESET_CONNECTION):
  // user variables, LAST_INSERT_ID, temporary tables, prepared statements
  // and session settings are gone; the login and the connection id stay.
  base::Async<DbResult<void>> reset_session();

  // Says goodbye to the server when the connection is healthy, then closes.
  void close();
  void abandon();

  bool reusable() const;
  // Fit for use and nothing came from the server since the last answer, not
  // even the end of the stream: asked of the socket, without a round trip.
  bool quiet() const;
  // The server ended or reset the connection while no answer was awaited:
  // a command sent now would not reach it. Asked of the socket, reading
  // nothing.
  bool closed_while_idle() const;
  bool answer_pending() const;
  std::uint64_t connection_id() const;
  // What the server's CONNECTION_ID() gave on this connection, once read
  // and kept: a session keeps its id for its whole life, resets included.
  std::optional<std::uint64_t> kept_session_id() const;
  void keep_session_id(std::uint64_t id);
  // The session's facts when its start read them (MariaDB), handed out
  // once: the SQL mode is the start's, which a later SET would change.
  std::optional<MySqlSessionFacts> take_start_facts();
  // The session's start made the options' `start_settings`.
  bool start_settings_applied() const;
  std::string server_version() const;
  st_mysql* native() const;

  struct State;

 private:
  explicit MySqlConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vesk::core
