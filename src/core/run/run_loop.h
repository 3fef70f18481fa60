#pragma once
// The loop that runs a script statement by statement on one held
// connection, reporting each step as a run event.

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "core/cancel/cancel_target.h"
#include "core/engine/engine_kind.h"
#include "core/engine/run_connection.h"
#include "core/run/run_event.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// How the statements of a run may run; an SQL session keeps one set for all
// of its runs.
struct RunOptions {
  bool writable = false;  // false: every statement runs read only
  bool allow_transaction_commands = false;  // writable runs: false refuses transaction commands
  bool refuse_several_statements = false;   // read-only runs: refuse a text holding several statements
  bool check_read_only = false;             // read-only runs: refuse what `read_only_issue` objects to
  SqlDialect dialect = SqlDialect::Postgres;

  friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

// The time limits of the loop. Only tests change them.
struct RunLimits {
  std::chrono::milliseconds probe{3000};           // the transaction probe before a COMMIT
  std::chrono::milliseconds cap_cancel{3000};      // the cancel attempt after a capped read
  std::chrono::milliseconds restore{15000};        // bringing the connection back after a capped read
  std::chrono::milliseconds give_up{15000};        // a cancelled statement the server does not stop
  std::chrono::milliseconds first_pause{250};      // between cancel attempts, doubling
  std::chrono::milliseconds longest_pause{2000};
  std::chrono::milliseconds receiver_check{100};   // how often a running statement looks for a gone listener
};

// Runs statement `index` of a writable run on `connection` in place of the
// connection's own `execute`: for a script whose statements the engine knows
// more about than their text says (an import's batches).
using StatementWriter =
    std::function<base::Async<Result<StatementOutcome>>(RunConnection& connection, std::size_t index)>;

// One run. The caller keeps the connection and the statements alive until
// the run returns.
struct ScriptRun {
  std::chrono::steady_clock::time_point started;  // the run's elapsed time counts from here
  RunConnection& connection;
  SharedCancelTarget cancel_target;  // stops the statement the connection is running
  std::span<const ScriptStatement> statements;
  base::CancelHandle cancel;
  base::UnboundedSender<RunEvent> events;
  RunOptions options;
  bool in_transaction = false;  // a transaction is already open when the run starts
  RunLimits limits{};
  StatementWriter writer;  // empty: every statement goes through `connection.execute`
  RowKeeping keeping{};    // what the run keeps of the rows it reads
  // The session is put back (`restore_session`) right after the run when it
  // leaves no transaction open.
  bool restore_follows = false;
};

// The rows a capped result keeps; the warning after a capped result names it.
inline constexpr std::uint64_t run_row_cap = 10000;

// Runs the statements in order. Never fails: a statement's failure travels in
// its event, and the first failure, cancel or unusable connection stops the
// run, reporting the rest as skipped.
base::Async<RunSummary> run_script_on_connection(ScriptRun run);

// Reports every statement as skipped because of a cancel, for a run cancelled
// before its connection was open.
void emit_run_event(const base::UnboundedSender<RunEvent>& events, std::span<const ScriptStatement> statements);

// Runs a control statement up to three times; true at the first success.
base::Async<bool> execute_text_with_retries(RunConnection& connection, std::string text);

}  // namespace vesk::core
