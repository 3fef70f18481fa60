#pragma once
// The caller's SSM sessions as AWS lists them, and ending one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "base/json/value.h"
#include "core/aws/aws_binaries.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// One active session as AWS describes it.
struct SsmSession {
  std::string session_id;
  std::string target;  // empty when AWS gave none
  std::string status;  // empty when AWS gave none
  std::optional<std::int64_t> started_ms;  // milliseconds since 1970-01-01T00:00:00Z
  std::optional<std::string> document;
  std::optional<std::string> owner;

  friend bool operator==(const SsmSession&, const SsmSession&) = default;
};

// The active sessions that `owner_arn` owns, in AWS's order. An answer
// without a "Sessions" list gives none.
base::Async<Result<std::vector<SsmSession>>> describe_active_sessions(AwsBinaries tools, std::string owner_arn,
                                                                      std::optional<std::string> profile,
                                                                      std::optional<std::string> region);

// One element of the "Sessions" list; nothing unless it is an object with a
// text "SessionId".
std::optional<SsmSession> parse_ssm_session(const base::json::Value& element);

// "StartDate" as seconds since the epoch (a number) or ISO 8601 text, in
// milliseconds; nothing for anything else.
std::optional<std::int64_t> parse_aws_start_date(const base::json::Value& value);

// Ends a session after checking that it is one of the caller's active ones
// (the id compared exactly); otherwise "That AWS session is not running, or
// it is not yours". Profile and region are trimmed here.
base::Async<Result<void>> terminate_aws_session(std::string session_id, std::optional<std::string> profile,
                                                std::optional<std::string> region);

// Ends a session without checks, deadline or report, for the clean-up of a
// forward that stopped; profile and region are passed as given. Blocking:
// it waits for the tool, so it runs on a clean-up thread of its own.
void terminate_session_quietly(const std::filesystem::path& aws_path, const std::string& session_id,
                               const std::optional<std::string>& profile, const std::optional<std::string>& region);

}  // namespace vesk::core
