#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/cancel/cancel_target.h"
#include "core/engines/postgres/pg_connect_settings.h"

namespace vesk::core {

// The cancel of one PostgreSQL session: a second login with the session's
// connect options that asks the server to cancel the session's backend. The
// login takes one of the engine's cancel places first.
class PgCanceller final : public CancelTarget {
 public:
  // One attempt never takes longer than this, login included.
  static constexpr std::chrono::seconds attempt_limit{5};

  PgCanceller(PgOptions options, std::int32_t pid) : options_(std::move(options)), pid_(pid) {}

  // One attempt; silent whether it failed, timed out, or the backend had
  // nothing to cancel.
  base::Async<void> cancel() override;

  std::int32_t pid() const { return pid_; }
  const PgOptions& options() const { return options_; }

 private:
  PgOptions options_;
  std::int32_t pid_ = 0;
};

// For logs: the options without their password, and the process id.
std::string debug_string(const PgCanceller& canceller);

}  // namespace vesk::core
