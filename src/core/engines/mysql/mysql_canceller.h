#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/cancel/cancel_target.h"
#include "core/driver/mysql_connect_options.h"
#include "core/engine/server_session_budget.h"

namespace vesk::core {

// The cancel of one MySQL or MariaDB session: a second connection, as the
// same user to the same server, that sends KILL QUERY with the session's
// connection id. Holds no connection between attempts; an attempt takes one
// of the engine's cancel places (`budget`, when given) before its login.
class MySqlCanceller final : public CancelTarget {
 public:
  // One attempt never takes longer than this, login included.
  static constexpr std::chrono::seconds attempt_limit{5};

  MySqlCanceller(MySqlConnectOptions options, std::uint64_t connection_id, SharedSessionBudget budget = nullptr)
      : options_(std::move(options)), connection_id_(connection_id), budget_(std::move(budget)) {}

  // One attempt; silent whether it failed, timed out, or nothing was running.
  base::Async<void> cancel() override;

  std::uint64_t connection_id() const { return connection_id_; }
  const MySqlConnectOptions& options() const { return options_; }

 private:
  MySqlConnectOptions options_;
  std::uint64_t connection_id_ = 0;
  SharedSessionBudget budget_;
};

// For logs: the options without their password, and the connection id.
std::string debug_string(const MySqlCanceller& canceller);

}  // namespace vesk::core
