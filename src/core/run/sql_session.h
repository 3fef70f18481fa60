#pragma once
// A dedicated connection kept across runs, so that a transaction one run
// opens stays open for the next.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/async/async.h"
#include "base/async/async_mutex.h"
#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/cancel/cancel_target.h"
#include "core/engine/run_connection.h"
#include "core/run/run_loop.h"

namespace vesk::core {

// The `tx_state` of a session that holds no connection any more.
inline constexpr std::uint8_t closed_session_state = 255;

// A connection just opened for a run or a session, with what cancels its statements.
struct OpenedRunConnection {
  std::unique_ptr<RunConnection> connection;
  SharedCancelTarget cancel_target;
};

struct SqlSession {
  SqlSession(std::shared_ptr<std::atomic<bool>> interrupt, RunOptions options, OpenedRunConnection opened);

  // Raised while a run on the session is being cancelled or the session is
  // being closed; the only part touched without the lock. Whether the
  // connection stops a statement for it is the engine's matter.
  std::shared_ptr<std::atomic<bool>> interrupt;
  const RunOptions options;

  // Serialises runs and the close. Guards every field below.
  base::AsyncMutex lock;
  std::unique_ptr<RunConnection> connection;  // empty once the session is closed; never filled again
  SharedCancelTarget cancel_target;
  std::uint64_t tx_statements = 0;  // statements run inside the open transaction
  std::uint8_t tx_state = static_cast<std::uint8_t>(TransactionState::NoTransaction);  // or closed_session_state
};

// What a run on a session gives: the loop's summary and the transaction
// left open on the session afterwards.
struct SessionRunResult {
  std::optional<std::size_t> stopped_at;
  std::uint64_t elapsed_ms = 0;
  bool cancelled = false;
  std::uint64_t tx_statements = 0;
  TransactionState tx_state = TransactionState::NoTransaction;

  friend bool operator==(const SessionRunResult&, const SessionRunResult&) = default;
};

// Runs the statements on the session's connection. Fails only when the
// session is closed ("This SQL session is closed"); when the transaction
// state cannot be confirmed afterwards, the session closes itself and tells
// the caller with a warning. With `restore_session`, a session left without
// a transaction is put back as it was opened (`RunConnection::restore_session`);
// one that cannot be is closed and reported like an unconfirmed state.
// `keeping` says what the run keeps of its rows. Finishes `cancel` on every
// path.
base::Async<Result<SessionRunResult>> run_on_sql_session(std::shared_ptr<SqlSession> session,
                                                         std::span<const ScriptStatement> statements,
                                                         bool transaction_commands, base::CancelHandle cancel,
                                                         base::UnboundedSender<RunEvent> events,
                                                         bool restore_session = false, RowKeeping keeping = {});

// What reading a statement's rows once on a session gave: the rows handed
// over, the error that ended the reading early, and the transaction left
// open on the session afterwards.
struct StreamedRows {
  std::uint64_t rows = 0;
  std::optional<VeskError> error;
  std::uint64_t tx_statements = 0;
  TransactionState tx_state = TransactionState::NoTransaction;

  friend bool operator==(const StreamedRows&, const StreamedRows&) = default;
};

// Reads the rows of `sql`, one plain read, once on the session's connection
// and sends them on `pieces` a piece at a time; no transaction command of its
// own on a writable session (inside an open transaction the reading stays in
// it; a failed one answers the server's error), a read-only transaction
// around it on a read-only one. A cancel, or the receiver going, stops the
// statement on the server; a cancelled reading ends "Stopped". The
// transaction state is confirmed afterwards as after a run. Fails only when
// nothing was sent (a closed session, a text that is not one plain read);
// otherwise an error travels in the answer. Finishes `cancel` on every path.
base::Async<Result<StreamedRows>> stream_rows_on_sql_session(std::shared_ptr<SqlSession> session, std::string sql,
                                                             base::CancelHandle cancel,
                                                             base::BoundedSender<RowPiece> pieces);

// Closes the session: waits for a running run to let go, rolls back what is
// open and closes the connection. Closing a closed session does nothing.
base::Async<void> session_call_with_deadline(std::shared_ptr<SqlSession> session);

}  // namespace vesk::core
