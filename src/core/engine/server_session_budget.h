#pragma once
// How many server sessions one open connection may hold at once beyond its
// pool: the dedicated connections of runs and SQL sessions, and the short
// logins that ask the server to cancel a statement. Without a bound, a burst
// of runs and cancels opens logins faster than the closed ones leave the
// server and fills its connection limit, locking every other client out.
//
// A place is waited for in order, and a wait that is given up (a run
// cancelled while it queues) takes none. Cancel logins have places of their
// own: a cancel must never wait behind the very sessions it is to stop.

#include <cstddef>
#include <memory>

#include "base/async/semaphore.h"

namespace vesk::core {

inline constexpr std::size_t run_session_limit = 16;
inline constexpr std::size_t cancel_login_limit = 2;

struct ServerSessionBudget {
  base::Semaphore run_sessions{run_session_limit};
  base::Semaphore cancel_logins{cancel_login_limit};
};

using SharedSessionBudget = std::shared_ptr<const ServerSessionBudget>;

}  // namespace vesk::core
