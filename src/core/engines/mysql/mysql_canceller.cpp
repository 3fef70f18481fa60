/*
 * Stops a running statement from a second login: `cancel` runs `kill_query` under a time limit,
 * and a failed step just ends the attempt.
 */
#include "core/engines/mysql/mysql_canceller.h"

#include <optional>

#include <fmt/format.h>

#include "base/async/timeout.h"
#include "core/driver/mysql_connection.h"

namespace vesk::core {

namespace {

base::Async<void> kill_query(MySqlConnectOptions options, std::uint64_t connection_id, SharedSessionBudget budget) {
  // Held until the login has closed; its wait counts against the attempt.
  std::optional<base::SemaphorePermit> place;
  if (budget) {
    place = co_await budget->cancel_logins.acquire();
    if (!place) co_return;
  }
  auto connection = co_await MySqlConnection::connect(std::move(options));
  if (!connection) co_return;
  // KILL QUERY ends the statement but keeps the session, where a plain KILL would close the
  // connection.
  if (!co_await connection->execute(fmt::format("KILL QUERY {}", connection_id))) co_return;
  connection->close();
}

}  // namespace

// The options are copied into each attempt, so the canceller keeps its own for the next one.
base::Async<void> MySqlCanceller::cancel() {
  (void)co_await base::with_timeout(attempt_limit, kill_query(options_, connection_id_, budget_));
}

std::string debug_string(const MySqlCanceller& canceller) {
  return fmt::format("MySqlCanceller {{ options: {}, connection_id: {} }}", debug_string(canceller.options()),
                     canceller.connection_id());
}

}  // namespace vesk::core
