#pragma once
// The operations on query tabs' session records that runs, transactions,
// explain and the session watcher share. None fails: a missing record reads
// as the defaults, and an update whose generation or token no longer
// matches is dropped, since what it concerned was replaced.

#include <cstdint>
#include <optional>

#include "base/async/async.h"

#include "engine/runs/tab_session.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// The key the tab's record now stands under: (conn, tab) when it has one
// there; else an orphaned record of the same tab, moved to (conn, tab) when
// its connection key is the one conn serves now; none without a record.
std::optional<TabKey> ensure_tab_entry(const EngineState& engine, std::uint64_t conn, std::uint64_t tab);

// False without a mark; true for a mark without a job; otherwise whether
// the job is still listed, so a mark whose job ended and vanished does not
// block the tab. Called with the tab-session lock held (the job registry's
// lock is then taken inside it, never the reverse).
bool tab_busy_job_live(const EngineState& engine, const TabSession& session);
bool tab_is_busy(const EngineState& engine, std::uint64_t conn, std::uint64_t tab);

// Idle, closed session, 0 pending and no notice without a record.
TabTransaction tab_transaction_state(const EngineState& engine, std::uint64_t conn, std::uint64_t tab);

// Records a session an operation opened; false when the record is gone, its
// generation moved on or it holds a session already, and the caller closes
// the new session itself.
bool mark_session_opened(const EngineState& engine, std::uint64_t conn, std::uint64_t tab, std::uint64_t generation,
                         std::uint64_t session, std::uint64_t session_connection, bool read_only);

// Lock held. The record's session when it was opened on
// `session_connection` with the access asked for. One opened otherwise can
// only be a session a stopped operation left opening, which arrived after
// this operation's start closed the sessions that did not suit it: the
// record lets go of it as a closed session does, keeping its generation
// (nothing ran on it, and the caller's outcome still belongs to the record),
// and it is handed back in `unsuited` for the caller to close after the lock.
std::optional<std::uint64_t> suiting_session_locked(TabSession& record, std::uint64_t session_connection,
                                                    bool read_only, std::optional<std::uint64_t>& unsuited);

// The session the tab holds for `generation`, if it suits as above; one
// that does not is closed in the core.
std::optional<std::uint64_t> suiting_tab_session(const EngineState& engine, TabKey key, std::uint64_t generation,
                                                 std::uint64_t session_connection, bool read_only);

// Stores a run's transaction outcome. True only when a transaction has just
// ended (idle or closed) after a statement in it changed the catalog.
bool set_tab_transaction(const EngineContext& engine, std::uint64_t conn, std::uint64_t tab, std::uint64_t generation,
                         TransactionState state, std::uint64_t pending_statements, bool catalog_changed);

// The tab's session went with its connection: the record, while it still
// has `generation`, lets go of it as a closed session does (an open or
// failed transaction becomes closed with the notice), and the core is told
// to drop it. True when an open or failed transaction went with it.
bool clear_lost_tab_session(const EngineState& engine, std::uint64_t conn, std::uint64_t tab,
                            std::uint64_t generation);

enum class SessionMode : std::uint8_t { ReadOnly, Writable, Any };

// Closes the tab's SQL session unless it suits the wanted connection and
// mode (mode Any never suits), or, with `spare_busy`, the tab is busy. An
// open or failed transaction becomes closed with the notice.
void close_tab_session(const EngineContext& engine, std::uint64_t conn, std::uint64_t tab,
                       std::uint64_t wanted_connection, SessionMode mode, bool spare_busy);

// The busy check and the close in one hold of the tab-session lock, so no
// operation can take the tab between them and have its session closed
// under it. False, and nothing closed, when the tab is busy.
bool close_tab_session_unless_busy(const EngineContext& engine, std::uint64_t conn, std::uint64_t tab,
                                   std::uint64_t wanted_connection, SessionMode mode);

// The reply of "closeSession".
struct TabSessionReset {
  std::uint64_t jobs_cancelled = 0;
  bool session_closed = false;
  bool rolled_back = false;

  friend bool operator==(const TabSessionReset&, const TabSessionReset&) = default;
};

// Removes the tab's record (or its orphaned record), cancels its jobs,
// drops its last run and closes its session; the tab then shows neither
// running nor an open transaction.
TabSessionReset reset_tab_session(const EngineContext& engine, std::uint64_t conn, std::uint64_t tab);

// The tab's last run, after `ensure_tab_entry`.
std::optional<std::uint64_t> tab_session_results(const EngineState& engine, std::uint64_t conn, std::uint64_t tab);

// Closes every table state opened from the run's results.
void close_result_tables(const EngineState& engine, std::uint64_t run_id);

// Copies the tab's marks (running, open transaction, the rows its last run
// left) into the workspace. No tab-session, held-runs or run lock may be
// held by the caller.
void publish_tab_state(const EngineContext& engine, std::uint64_t conn, std::uint64_t tab);

// Queues the close of a core SQL session and drops its reply slot.
void close_core_sql_session(const EngineState& engine, std::uint64_t session);

// Closes a core SQL session and waits until the core has closed it.
base::Async<void> close_core_sql_session_and_wait(EngineContext engine, std::uint64_t session);

// Before a tab asks for a new session on `session_connection`: while the
// tabs hold as many sessions there as the core grants one connection, the
// oldest session of another tab that is neither busy nor inside a
// transaction is closed, and its close waited for; for an agent's asking,
// only another agent's, and also once the agents hold their share of the
// places. Without a free session to close, nothing changes and the open
// queues in the core.
base::Async<void> make_room_for_tab_session(EngineContext engine, std::uint64_t session_connection, TabKey asking);
// While a run waits in the core for a place, each tab operation
// that ends may leave an idle session holding one (agents' sessions stay
// open after their runs): makes room again after each. Runs until aborted.
base::Async<void> keep_room_while_waiting(EngineContext engine, std::uint64_t session_connection, TabKey asking);

// Drops the run from the held runs and closes the tables opened from it.
void drop_tab_run(const EngineState& engine, std::uint64_t run_id);

}  // namespace vesk::engine
