#pragma once
// The report behind the front end's question "which AWS tools are installed".

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/aws/aws_binaries.h"

namespace vesk::core {

// How long a tool's "--version" may take.
inline constexpr std::chrono::seconds kAwsVersionTimeout{5};

// A found tool as the report gives it: the path as text (invalid bytes of
// the file name replaced) and the version when one was read.
struct AwsToolReport {
  std::string path;
  std::optional<std::string> version;

  friend bool operator==(const AwsToolReport&, const AwsToolReport&) = default;
};

struct AwsToolsReport {
  std::vector<std::string> install;  // install commands of the missing tools: aws, then the plugin
  std::optional<AwsToolReport> aws;
  std::optional<AwsToolReport> plugin;
  bool ready = false;  // both tools found

  friend bool operator==(const AwsToolsReport&, const AwsToolsReport&) = default;
};

// The tools with the versions they give for "--version". A tool that cannot
// start, fails, says nothing or hangs past `limit` (and is then killed) is
// listed without a version. Blocking: run it on the blocking pool.
AwsBinaries probe_aws_tool_versions(std::chrono::steady_clock::duration limit = kAwsVersionTimeout);

// The version a tool's "--version" output gives: the first non-blank line
// of standard output, else of standard error, trimmed; for the `aws` tool
// the word after "aws-cli/" when the line starts so.
std::optional<std::string> aws_version_from_output(std::string_view out, std::string_view err, bool is_aws_cli);

AwsToolsReport aws_install_hints(const AwsBinaries& tools);

}  // namespace vesk::core
