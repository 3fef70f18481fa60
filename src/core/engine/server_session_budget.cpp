/*
 * Hands out run-session places by waiting on the budget's semaphores: one permit for the owner,
 * two for an agent, and no place when a wait ends without its permit.
 */
#include "core/engine/server_session_budget.h"

namespace vesk::core {

base::Async<std::optional<SessionPlace>> take_run_session_place(const ServerSessionBudget& budget,
                                                                SessionHolder holder) {
  if (holder == SessionHolder::Owner) {
    std::optional<base::SemaphorePermit> place = co_await budget.run_sessions.acquire(1, base::Semaphore::Queue::Ahead);
    if (!place) co_return std::nullopt;
    co_return SessionPlace{std::nullopt, std::move(*place)};
  }
  // The share first: an agent waiting for it holds nothing the owner needs.
  std::optional<base::SemaphorePermit> share = co_await budget.agent_sessions.acquire();
  if (!share) co_return std::nullopt;
  std::optional<base::SemaphorePermit> place = co_await budget.run_sessions.acquire(1, base::Semaphore::Queue::Behind);
  // Returning here also drops the share taken above, so an agent whose second wait fails keeps no
  // permit.
  if (!place) co_return std::nullopt;
  co_return SessionPlace{std::move(share), std::move(*place)};
}

}  // namespace vesk::core
