#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/engine/server_session_budget.h"
#include "core/driver/pg_connection.h"
#include "core/engine/run_connection.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// At most this many rows are kept by one statement, over all its result sets.
inline constexpr std::size_t pg_row_cap = 10'000;

// The table column a result column comes from, as the server reports it:
// the table's identifier and the column's number, both non-zero.
struct PgColumnOrigin {
  std::uint32_t table = 0;
  int column = 0;

  friend bool operator==(const PgColumnOrigin&, const PgColumnOrigin&) = default;
};

// A dedicated PostgreSQL connection for a script run or an SQL session; it
// never goes back to a pool, except one lent from it for an import. Statements go out as plain text with the
// simple query protocol; the extended protocol only describes statements and
// looks up catalog facts.
class PgRunConnection final : public RunConnection {
 public:
  // `read_only_session` and `time_zone`: what the connection was opened
  // with, set again when the session is restored. `place` is the engine's
  // session place the connection holds until it is closed. An agent's
  // reads reach no credential column, even through views; the owner's
  // read-only connections only keep from changing anything.
  PgRunConnection(PgConnection connection, bool backslash_escapes, bool read_only_session = false,
                  std::optional<std::string> time_zone = std::nullopt,
                  std::optional<SessionPlace> place = std::nullopt, SessionHolder holder = SessionHolder::Owner);

  SessionFlags session_flags() const override { return {backslash_escapes_, false}; }
  base::Async<Result<void>> begin_read_only() override;
  base::Async<void> rollback() override;
  // The server ended the connection while the session sat idle: a
  // statement sent now would not reach it. Asked without a round trip.
  bool closed_while_idle() { return connection_.closed_while_idle(); }
  base::Async<Result<StatementOutcome>> execute(const ScriptStatement& statement, bool read_only) override;
  // The BEGIN goes out with the function judgement's first reading.
  base::Async<Result<StatementOutcome>> execute_read_only(const ScriptStatement& statement) override;
  base::Async<TransactionState> probe_transaction() override;
  base::Async<void> rollback_quietly() override;
  base::Async<void> close() override;
  base::Async<Result<void>> execute_text(std::string text) override;
  // Releases the session's advisory locks and resets every setting, then
  // sets again what the connection was opened with.
  base::Async<Result<void>> restore_session() override;
  // The next read's text carries the reset behind its ROLLBACK, which the
  // server runs only once the statement succeeded.
  void restore_with_next_read() override { restore_with_next_read_ = true; }
  // Outside a transaction the statement streams row by row; inside the
  // session's open transaction it is read through a cursor, a piece per
  // FETCH, and the cursor closed afterwards, so that a stop between pieces
  // leaves the transaction as it was.
  base::Async<Result<std::uint64_t>> stream_rows(const ScriptStatement& statement, RowStream& stream) override;

  PgConnection& connection() { return connection_; }
  // From here on each statement that may write is judged first by what it
  // reaches (`judged_write_access`), and fails unrun with
  // `unnamed_effect_error` when that could change what its text does not say.
  void judge_writes() { judge_writes_ = true; }

  // Runs `statements[index]`, a statement that reads no rows, from a
  // pipeline that keeps the next few statements of `statements` on their
  // way meanwhile, up to its last, which ends the run's transaction and
  // which the server skips once one before it failed. Called for
  // increasing indexes of one span; a statement run otherwise ends the
  // pipeline.
  base::Async<Result<StatementOutcome>> execute_pipelined(std::span<const ScriptStatement> statements,
                                                          std::size_t index);
  std::size_t sent_ahead() const override { return pipelined_; }
  // Statements without rows (settings of the transaction the span opens)
  // that `execute_pipelined` sends right behind the span's first statement,
  // in its round trip; their answers count as the first statement's own.
  void send_behind_first(std::vector<std::string> statements) { behind_first_ = std::move(statements); }

 private:
  struct Description {
    std::vector<ResultColumn> columns;
    std::vector<PgColumnOrigin> origins;
  };

  // The failure of `statements[index]` from its pipeline.
  VeskError pipelined_error(DbClientError error, std::span<const ScriptStatement> statements, std::size_t index);
  base::Async<DbResult<Description>> describe(const std::string& text);
  base::Async<Result<StatementOutcome>> execute_statement(const ScriptStatement& statement, bool read_only, bool begin);
  // Reads the answer of the statement just sent, rows to `stream`; the rows
  // the answer held.
  base::Async<Result<std::uint64_t>> stream_answer(const ScriptStatement& statement, RowStream& stream);
  base::Async<Result<std::uint64_t>> stream_through_cursor(const ScriptStatement& statement, RowStream& stream);
  base::Async<Result<std::optional<std::uint64_t>>> stream_through_copy(const ScriptStatement& statement,
                                                                         RowStream& stream);
  // Names the "?" types of `columns` through the catalog, and remembers them.
  base::Async<void> resolve_type_names(std::vector<ResultColumn>& columns, const std::vector<std::uint32_t>& oids);
  // Names the tables and columns the result's columns come from. Since a
  // result with a source may be edited, the same reading gives the
  // session's extra_float_digits, which the server does not report when it
  // changes: none when nothing was looked up.
  base::Async<std::optional<std::string>> lookup_column_sources(std::vector<ResultColumn>& columns,
                                                                const std::vector<PgColumnOrigin>& origins);

  // Declared before the connection, so that it is given back only after the
  // connection has closed.
  std::optional<SessionPlace> place_;
  PgConnection connection_;
  bool backslash_escapes_ = false;
  bool read_only_session_ = false;
  SessionHolder holder_ = SessionHolder::Owner;
  bool judge_writes_ = false;
  std::optional<std::string> time_zone_;
  bool restore_with_next_read_ = false;
  // The last read put the session back, and nothing was sent since.
  bool restored_with_statement_ = false;
  std::unordered_map<std::uint32_t, std::string> catalog_type_names_;
  std::size_t pipelined_ = 0;  // statements of the pipelined span sent so far
  std::vector<std::string> behind_first_;
  std::size_t behind_first_unread_ = 0;
};

}  // namespace vesk::core
