#include "core/engines/postgres/pg_canceller.h"

#include <optional>

#include <fmt/format.h>

#include "base/async/timeout.h"
#include "core/driver/pg_connection.h"

namespace vesk::core {

namespace {

base::Async<void> cancel_attempt(PgOptions options, std::int32_t pid) {
  // The place is held until the login has closed; waiting for it counts
  // against the attempt's limit like the login itself.
  std::optional<base::SemaphorePermit> place;
  if (options.budget) {
    place = co_await options.budget->cancel_logins.acquire();
    if (!place) co_return;
  }
  auto connection = co_await PgConnection::connect(std::move(options.connect));
  if (!connection) co_return;
  std::vector<std::optional<std::string>> params{std::to_string(pid)};
  if (!co_await connection->send_query_params("SELECT pg_cancel_backend($1)", std::move(params))) co_return;
  // The answer is waited for, not looked at: the cancel has been sent by the
  // time the attempt ends.
  if (!co_await connection->discard_rest()) co_return;
  connection->close();
}

}  // namespace

base::Async<void> PgCanceller::cancel() {
  (void)co_await base::with_timeout(attempt_limit, cancel_attempt(options_, pid_));
}

std::string debug_string(const PgCanceller& canceller) {
  return fmt::format("PgCanceller {{ options: {}, pid: {} }}", debug_string(canceller.options()), canceller.pid());
}

}  // namespace vesk::core
