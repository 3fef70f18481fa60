#pragma once

#include <cstddef>
#include <string>

#include "base/async/async.h"
#include "core/engine/engine_records_fwd.h"
#include "core/engine/row_keeping.h"
#include "core/engine/row_stream.h"
#include "core/engine/statement_outcome.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The two lexing flags of an open connection.
struct SessionFlags {
  bool backslash_escapes = false;
  bool ansi_quotes = false;
};

// One connection held for a script or an SQL session. Used by one task at a
// time; implementations are not safe for concurrent calls. The order of the
// operations matches the order the run loop relies on.
class RunConnection {
 public:
  virtual ~RunConnection() = default;

  // What the run now starting keeps of its rows; the run loop sets it
  // before the run's first statement.
  void keep_rows(RowKeeping keeping) { allowance_ = RowAllowance(keeping); }
  // The run's rows reached its byte bound: no more are kept.
  bool row_bound_reached() const { return allowance_.spent(); }

  virtual SessionFlags session_flags() const = 0;
  // Afterwards a read-only transaction is open.
  virtual base::Async<Result<void>> begin_read_only() = 0;
  // Swallows its errors; may try more than once.
  virtual base::Async<void> rollback() = 0;
  // Runs exactly this statement; caps the rows it keeps and says so in `truncated`.
  virtual base::Async<Result<StatementOutcome>> execute(const ScriptStatement& statement, bool read_only) = 0;
  // `begin_read_only`, then `execute(statement, true)`; an engine may send
  // the BEGIN along with the statement's first reading.
  virtual base::Async<Result<StatementOutcome>> execute_read_only(const ScriptStatement& statement) {
    if (Result<void> begun = co_await begin_read_only(); !begun) co_return fail(std::move(begun.error()));
    co_return co_await execute(statement, true);
  }
  // Answers without changing the transaction state; never fails.
  virtual base::Async<TransactionState> probe_transaction() = 0;
  // One rollback attempt; errors are swallowed.
  virtual base::Async<void> rollback_quietly() = 0;
  virtual base::Async<void> close() = 0;
  // Runs a control statement such as a savepoint command.
  virtual base::Async<Result<void>> execute_text(std::string text) = 0;
  // Puts the session back as it was opened; called only while no
  // transaction is open, or, where `restore_ends_transaction`, with the
  // transaction of the run's last read-only statement left to it. Locks and
  // settings that a statement takes for the session outlive its run
  // otherwise. Nothing to do where an engine keeps no such state for callers
  // that reach it.
  virtual base::Async<Result<void>> restore_session() { co_return Result<void>(); }
  // The next `execute_read_only` is the run's last statement, which
  // `restore_session` follows: an engine that can put the session back in
  // that statement's own round trip does, and its `restore_session` then
  // sends nothing.
  virtual void restore_with_next_read() {}
  // `restore_session` also ends a transaction it finds open, so a read-only
  // statement's own transaction need not be rolled back just before it.
  virtual bool restore_ends_transaction() const { return false; }
  // How many of the run's statements, counted from its first, have gone
  // (or may have gone) to the server, answered or not: a connection that
  // sends statements ahead of their turn says so, since the server may run
  // them whatever the run does next. One that sends each in its turn says 0.
  virtual std::size_t sent_ahead() const { return 0; }
  // Reads the rows of `statement`, a plain read, once and in the server's
  // order, handing them to `stream` a piece at a time; sends no transaction
  // command. Once the stream has stopped, the rest of the answer is read
  // and dropped. Gives the rows handed over.
  virtual base::Async<Result<std::uint64_t>> stream_rows(const ScriptStatement& statement, RowStream& stream) {
    (void)statement;
    (void)stream;
    co_return fail(VeskError::other("This connection cannot read a statement's rows in pieces"));
  }

 protected:
  // What `execute` keeps of the rows it reads.
  RowAllowance& allowance() { return allowance_; }

 private:
  RowAllowance allowance_;
};

}  // namespace vesk::core
