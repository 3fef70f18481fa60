#pragma once
// A query tab's record of its SQL session: the session in the core, the busy
// mark, the transaction state with its notice, the last run whose results
// are held and the parameter values last given. Other pieces call the
// fields `sql_session` (session), `busy_token`/`busy_job` (busy),
// `held_run` (last_run), `message` (notice), `epoch` (generation) and
// `closed_on_loss` (orphaned).

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::engine {

// Closed: the session was closed while a transaction was open or failed,
// so its work was discarded.
enum class TransactionState : std::uint8_t { Idle = 0, Open = 1, Failed = 2, Closed = 3 };

// "idle", "open", "failed", "closed".
std::string_view transaction_state_word(TransactionState state);

constexpr bool transaction_is_open(TransactionState state) {
  return state == TransactionState::Open || state == TransactionState::Failed;
}

// A tab: the core handle it works on and its workspace tab id (or an
// agent's SQL session number, which starts at 2^52).
struct TabKey {
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;

  friend auto operator<=>(const TabKey&, const TabKey&) = default;
};

// Tab ids from here on are agents' SQL session numbers, never workspace tabs.
inline constexpr std::uint64_t first_agent_session_number = std::uint64_t{1} << 52;

// The operation holding the tab: its stamp, and its job once the job exists.
struct BusyMark {
  std::uint64_t token = 0;
  std::optional<std::uint64_t> job;

  friend bool operator==(const BusyMark&, const BusyMark&) = default;
};

struct TabSession {
  std::optional<std::uint64_t> session;
  std::optional<BusyMark> busy;
  std::optional<std::uint64_t> last_run;
  std::optional<std::string> notice;
  std::optional<std::string> connection_key;
  // Where the tab's SQL sessions are opened: the tab's handle, or the
  // writable handle of a connection unlocked for editing.
  std::uint64_t session_connection = 0;
  std::uint64_t pending_statements = 0;
  // Changes whenever the session is closed or the record moves to another
  // key, so a late outcome can tell it is stale.
  std::uint64_t generation = 0;
  std::map<std::string, std::string> param_values;
  bool read_only = false;
  bool catalog_changed = false;
  // Closed by the watcher; waits for the tab to take it over under a new
  // handle.
  bool orphaned = false;
  TransactionState transaction = TransactionState::Idle;
};

// The tab's transaction as the front end sees it.
struct TabTransaction {
  TransactionState state = TransactionState::Idle;
  bool session_open = false;
  std::uint64_t pending_statements = 0;
  std::optional<std::string> notice;

  friend bool operator==(const TabTransaction&, const TabTransaction&) = default;
};

TabSession new_tab_session(std::uint64_t conn, std::uint64_t generation);
TabTransaction transaction_snapshot(const TabSession& session);

// The notice of a session closed under an open or failed transaction.
inline constexpr std::string_view closed_session_notice =
    "The tab session is closed and uncommitted work is discarded. Access changed or the connection closed.";

}  // namespace vesk::engine
