/*
 * Wraps the AWS command-line helpers of core as coroutines for the engine. The tool probe and the
 * profile listing are synchronous calls and go through run_blocking, while sign-in, identity and
 * session termination await coroutines of core directly. Parameters are taken by value, so they
 * live in the coroutine's frame across each suspension.
 */
#include "engine/aws/aws_methods.h"

#include "base/runtime/run_blocking.h"
#include "core/aws/aws_cli.h"
#include "core/aws/aws_sessions.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::engine {

base::Async<core::AwsToolsReport> aws_tools_report() {
  auto probe = [] { return core::probe_aws_tool_versions(); };
  const auto tools = co_await base::run_blocking(std::move(probe));
  // The hints are worked out from the finished probe, so the probe is awaited first.
  co_return core::aws_install_hints(tools);
}

base::Async<std::vector<core::AwsProfile>> aws_profiles() {
  auto list = [] { return core::list_aws_profiles(); };
  co_return co_await base::run_blocking(std::move(list));
}

base::Async<core::Result<void>> handle_aws_sign_in(std::optional<std::string> profile) {
  std::vector<std::string> args{"sso", "login"};
  // Runs `aws sso login`. A blank profile is passed as none, and the wait is bounded by
  // kAwsSignInTimeout.
  auto signed_in = co_await core::run_aws_cli(core::find_aws_binaries(), std::move(args),
                                              core::non_blank_trimmed(profile), std::nullopt, false,
                                              core::kAwsSignInTimeout);
  // Only success or the error is passed on; what the command returned is dropped.
  if (!signed_in) co_return core::fail(std::move(signed_in.error()));
  co_return core::Result<void>();
}

base::Async<core::Result<std::string>> handle_aws_who_am_i(std::optional<std::string> profile,
                                                           std::optional<std::string> region) {
  // Blank profile and region values are treated as not given.
  co_return co_await core::aws_caller_arn(core::find_aws_binaries(), core::non_blank_trimmed(profile),
                                          core::non_blank_trimmed(region));
}

base::Async<core::Result<void>> handle_aws_terminate_session(std::string session_id,
                                                             std::optional<std::string> profile,
                                                             std::optional<std::string> region) {
  // The arguments are not needed again, so they are moved on as they came, and the helper's result
  // is returned unchanged.
  co_return co_await core::terminate_aws_session(std::move(session_id), std::move(profile), std::move(region));
}

}  // namespace vesk::engine
