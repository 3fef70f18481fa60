/*
 * Builds command lines for the `aws` tool, runs it as a child process and turns a failed run into
 * a VeskError with a plain title. run_aws_cli is the common path: it adds the profile, region and
 * output options, awaits the child under a deadline and output limits, then answers standard
 * output or passes the error text to aws_error_from_output. aws_caller_arn shows the usual chain
 * on top of it: run, parse with read_aws_json, then pick one member out of the answer.
 */
#include "core/aws/aws_cli.h"

#include "base/json/parse.h"
#include "base/process/run_child.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "core/aws/aws_errors.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::core {

namespace {

// A stream that failed to read, or is not UTF-8, reads as nothing.
std::string stream_text(std::string& bytes, bool failed) {
  if (failed || !base::is_valid_utf8(bytes)) return {};
  return std::move(bytes);
}

}  // namespace

VeskError aws_output_too_large_error(bool on_stderr, std::size_t limit) {
  // Whole multiples of 1 MiB are shown in MiB and the rest in KiB, rounded down: 1048576 gives "1
  // MiB", 65536 gives "64 KiB".
  const std::string size = limit % (1024 * 1024) == 0 ? std::to_string(limit / (1024 * 1024)) + " MiB"
                                                      : std::to_string(limit / 1024) + " KiB";
  return VeskError(ErrorKind::Other, "AWS sent an answer VESK could not read")
      .with_detail(std::string(on_stderr ? "The error output" : "The answer") + " was longer than " + size +
                   "; the AWS CLI was stopped.");
}

std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = base::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

VeskError aws_cli_missing_error() {
  return VeskError(ErrorKind::Other, "The AWS CLI is not installed").with_hint("brew install awscli");
}

base::ChildCommand aws_command(const std::filesystem::path& program, std::vector<std::string> args) {
  return {program.string(), std::move(args), {{"AWS_PAGER", ""}}};
}

void append_aws_option(std::vector<std::string>& args, std::string_view option, std::string_view value) {
  if (value.starts_with('-')) {
    args.push_back(std::string(option) + "=" + std::string(value));
    return;
  }
  args.emplace_back(option);
  args.emplace_back(value);
}

base::Async<Result<std::string>> run_aws_cli(AwsBinaries tools, std::vector<std::string> args,
                                             std::optional<std::string> profile, std::optional<std::string> region,
                                             bool json, std::chrono::steady_clock::duration timeout) {
  if (!tools.aws) co_return fail(aws_cli_missing_error());
  // The options follow the caller's words, so the service and operation stay in front. A blank
  // profile or region adds nothing, which leaves the choice to the tool's own configuration.
  if (auto value = non_blank_trimmed(profile)) append_aws_option(args, "--profile", *value);
  if (auto value = non_blank_trimmed(region)) append_aws_option(args, "--region", *value);
  if (json) {
    args.emplace_back("--output");
    args.emplace_back("json");
  }

  // The limits are given as standard output first, then standard error; going over either one
  // comes back as TooLarge.
  auto run = co_await base::run_child(aws_command(tools.aws->path, std::move(args)), timeout,
                                     {kAwsAnswerLimit, kAwsErrorOutputLimit});
  // An error here means the run itself broke down; a tool that ran and exited with a failure
  // status is handled further down. Each case leaves the coroutine, and a new kind needs a case
  // that does the same, because the code after the switch reads run as a value.
  if (!run) {
    switch (run.error().kind) {
      case base::ChildRunError::Kind::Start:
        co_return fail(VeskError(ErrorKind::Other, "Could not start the AWS CLI").with_detail(run.error().code.message()));
      case base::ChildRunError::Kind::Deadline:
        co_return fail(VeskError(ErrorKind::Unreachable, "AWS did not answer in time")
                           .with_hint("Check the network, then try again."));
      case base::ChildRunError::Kind::Wait:
        co_return fail(
            VeskError(ErrorKind::Other, "The AWS CLI stopped unexpectedly").with_detail(run.error().code.message()));
      case base::ChildRunError::Kind::TooLarge:
        co_return fail(aws_output_too_large_error(run.error().on_stderr, run.error().limit));
    }
  }
  // Taken before the status is looked at because both outcomes use it: as the answer on success,
  // and as the fallback error text on failure.
  std::string out = stream_text(run->out, run->out_failed);
  if (run->status.success()) co_return out;
  const std::string err = stream_text(run->err, run->err_failed);
  // Some failures are written only to standard output.
  if (!base::trim_white_space(err).empty()) co_return fail(aws_error_from_output(err));
  // Only the end of the output is searched for known phrases here. If both streams were blank, the
  // text is empty and the general "The AWS session did not open" results.
  co_return fail(aws_error_from_output(output_tail(out)));
}

Result<base::json::Value> read_aws_json(std::string_view output) {
  auto value = base::json::parse(output);
  if (!value) {
    return fail(VeskError(ErrorKind::Other, "AWS sent an answer VESK could not read").with_detail(value.error().message()));
  }
  return std::move(*value);
}

base::Async<Result<std::string>> aws_caller_arn(AwsBinaries tools, std::optional<std::string> profile,
                                                std::optional<std::string> region) {
  std::vector<std::string> args{"sts", "get-caller-identity"};
  auto output =
      co_await run_aws_cli(std::move(tools), std::move(args), std::move(profile), std::move(region), true, kAwsApiTimeout);
  if (!output) co_return fail(std::move(output.error()));
  auto value = read_aws_json(*output);
  if (!value) co_return fail(std::move(value.error()));
  if (value->is_object()) {
    const auto* arn = value->as_object().find("Arn");
    // An answer that is no object, has no "Arn" or holds something other than text there falls
    // through to the error below, which shows the end of the raw answer.
    if (arn != nullptr && arn->is_string()) co_return std::string(arn->as_string());
  }
  co_return fail(VeskError(ErrorKind::Other, "AWS did not say who you are").with_detail(output_tail(*output)));
}

}  // namespace vesk::core
