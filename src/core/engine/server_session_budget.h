#pragma once
// How many server sessions one open connection may hold at once beyond its
// pool: the dedicated connections of runs and SQL sessions, and the short
// logins that ask the server to cancel a statement. Without a bound, a burst
// of runs and cancels opens logins faster than the closed ones leave the
// server and fills its connection limit, locking every other client out.
//
// A place is waited for in order, the owner's runs before agents' runs: an
// agent's run that asked first still lets the owner's run pass, so agents
// cannot keep the owner's own work waiting. A wait that is given up (a run
// cancelled while it queues) takes none, and a place handed to a wait just
// given up goes on to the next. Cancel logins have places of their own: a
// cancel must never wait behind the very sessions it is to stop.
//
// Agents together hold at most all places but one, so however many agents
// sleep in their statements the owner's run, page or save finds a place.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/async/semaphore.h"

namespace vesk::core {

inline constexpr std::size_t run_session_limit = 16;
inline constexpr std::size_t agent_session_limit = run_session_limit - 1;
inline constexpr std::size_t cancel_login_limit = 2;

struct ServerSessionBudget {
  base::Semaphore run_sessions{run_session_limit};
  // The agents' share of `run_sessions`; an agent's place holds one of each.
  base::Semaphore agent_sessions{agent_session_limit};
  base::Semaphore cancel_logins{cancel_login_limit};

  // Wakes every waiter for a place with none.
  void close() const {
    run_sessions.close();
    agent_sessions.close();
  }
};

using SharedSessionBudget = std::shared_ptr<const ServerSessionBudget>;

// Whose run a session place is for.
enum class SessionHolder : std::uint8_t { Owner, Agent };

// A run-session place, held until dropped. The members are given back in
// reverse order, the place first: a waiting owner's run takes it before the
// agent that the share lets queue next.
struct SessionPlace {
  std::optional<base::SemaphorePermit> agent_share;  // an agent's only
  base::SemaphorePermit place;
};

// Waits for a run-session place in the holder's turn, an agent first for its
// share; none once the budget is closed.
base::Async<std::optional<SessionPlace>> take_run_session_place(const ServerSessionBudget& budget,
                                                                SessionHolder holder);

}  // namespace vesk::core
