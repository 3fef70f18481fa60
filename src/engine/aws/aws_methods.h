#pragma once
// What the front end's AWS methods do, without their wire forms: "awsTools",
// "awsProfiles", "awsSignIn", "awsWhoAmI" and "awsTerminateSession"
// ("awsSessions" is list_open_aws_sessions). Each runs in its request's own
// task; dropping that task kills the `aws` tool it runs. Blocking work goes
// to the blocking pool, and an exception there ends the request's task, which
// the dispatcher answers as a failed request.

#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/aws/aws_profiles.h"
#include "core/aws/aws_tools_report.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

// "awsTools": the tools with their versions, and how to install what is missing.
base::Async<core::AwsToolsReport> aws_tools_report();

// "awsProfiles".
base::Async<std::vector<core::AwsProfile>> aws_profiles();

// "awsSignIn": "sso login" for the profile (blank means none); the tool opens
// the owner's browser and may take up to 5 minutes.
base::Async<core::Result<void>> handle_aws_sign_in(std::optional<std::string> profile);

// "awsWhoAmI": the caller's ARN.
base::Async<core::Result<std::string>> handle_aws_who_am_i(std::optional<std::string> profile,
                                                           std::optional<std::string> region);

// "awsTerminateSession": ends one of the caller's sessions after checking it.
base::Async<core::Result<void>> handle_aws_terminate_session(std::string session_id,
                                                             std::optional<std::string> profile,
                                                             std::optional<std::string> region);

}  // namespace vesk::engine
