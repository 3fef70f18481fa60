#pragma once  // Notes on this area: docs/core/aws.md
// Running AWS API commands through the `aws` tool: fixed options, a deadline,
// and every failure turned into a VeskError.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "base/json/value.h"
#include "base/process/child_process.h"
#include "core/aws/aws_binaries.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// Deadlines of the AWS API commands and of the sign-in.
inline constexpr std::chrono::seconds kAwsApiTimeout{60};
inline constexpr std::chrono::seconds kAwsSignInTimeout{300};

// How much of the tool's output is read: an answer (JSON or text), its
// standard error, and a "--version" line.
inline constexpr std::size_t kAwsAnswerLimit = 1024 * 1024;
inline constexpr std::size_t kAwsErrorOutputLimit = 1024 * 1024;
inline constexpr std::size_t kAwsVersionOutputLimit = 64 * 1024;

// "AWS sent an answer VESK could not read", the stream and its limit in the
// detail: the tool wrote more than the app reads.
VeskError aws_output_too_large_error(bool on_stderr, std::size_t limit);

// The trimmed text when it is present and not blank, else none: the form every
// profile and region the owner typed is used in.
std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text);

// "The AWS CLI is not installed", hint "brew install awscli".
VeskError aws_cli_missing_error();

// A run of an AWS tool: the program, its words, and AWS_PAGER set empty so
// the tool never waits in a pager.
base::ChildCommand aws_command(const std::filesystem::path& program, std::vector<std::string> args);

// Appends an option and its value. A value that begins with "-" is joined to
// the option ("--profile=-x"): given apart, the tool would read it as an
// option of its own.
void append_aws_option(std::vector<std::string>& args, std::string_view option, std::string_view value);

// Runs the `aws` tool with `args`, then "--profile" and "--region" when given
// and not blank, then "--output" "json" when `json` is set. Answers the
// tool's standard output, or the error its failure means. Cancelling the
// call kills the tool.
base::Async<Result<std::string>> run_aws_cli(AwsBinaries tools, std::vector<std::string> args,
                                             std::optional<std::string> profile, std::optional<std::string> region,
                                             bool json, std::chrono::steady_clock::duration timeout);

// Reads an answer of the tool as JSON; otherwise "AWS sent an answer VESK
// could not read" with the reader's error as detail.
Result<base::json::Value> read_aws_json(std::string_view output);

// Who the caller is: the "Arn" of "sts get-caller-identity".
base::Async<Result<std::string>> aws_caller_arn(AwsBinaries tools, std::optional<std::string> profile,
                                                std::optional<std::string> region);

}  // namespace vesk::core
