/*
 * Runs each AWS tool that was found with "--version" and turns the outcome into the report for the
 * front end. probe_aws_tool_versions does the blocking part and fills in the versions;
 * aws_install_hints then only reads that result, so it starts no process itself. A failed probe
 * leaves the version unset but keeps the tool in the list.
 */
#include "core/aws/aws_tools_report.h"

#include "base/process/run_child.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "core/aws/aws_cli.h"

namespace vesk::core {

namespace {

std::optional<std::string_view> first_non_blank_line(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim_white_space(line);
    if (!line.empty()) return line;
    // Needed for a blank last line: npos + 1 wraps to 0, so remove_prefix would take nothing off
    // and the loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

void probe_version(AwsTool& tool, bool is_aws_cli, std::chrono::steady_clock::duration limit) {
  // A version is one short line; a tool that prints more is listed without one.
  auto run = base::run_child_blocking(aws_command(tool.path, {"--version"}), limit,
                                      {kAwsVersionOutputLimit, kAwsErrorOutputLimit});
  if (!run || !run->status.success()) return;
  // A failed or non-UTF-8 stream counts as empty, so the other stream can still give the version.
  // The views point into `run`, which outlives the call below.
  const auto text = [](const std::string& bytes, bool failed) {
    return failed || !base::is_valid_utf8(bytes) ? std::string_view() : std::string_view(bytes);
  };
  tool.version = aws_version_from_output(text(run->out, run->out_failed), text(run->err, run->err_failed), is_aws_cli);
}

std::optional<AwsToolReport> report_of(const std::optional<AwsTool>& tool) {
  if (!tool) return std::nullopt;
  return AwsToolReport{base::to_valid_utf8(tool->path.native()), tool->version};
}

}  // namespace

std::optional<std::string> aws_version_from_output(std::string_view out, std::string_view err, bool is_aws_cli) {
  auto line = first_non_blank_line(out);
  if (!line) line = first_non_blank_line(err);
  if (!line) return std::nullopt;
  constexpr std::string_view prefix = "aws-cli/";
  if (is_aws_cli && line->starts_with(prefix)) {
    const auto rest = line->substr(prefix.size());
    // "aws-cli/2.15.30 Python/3.11.8" gives "2.15.30"; without a space, find returns npos and the
    // whole rest is kept.
    return std::string(rest.substr(0, rest.find(' ')));
  }
  return std::string(*line);
}

AwsBinaries probe_aws_tool_versions(std::chrono::steady_clock::duration limit) {
  auto tools = find_aws_binaries();
  // One after the other, each with its own limit: two hung tools hold the caller for about twice
  // `limit`.
  if (tools.aws) probe_version(*tools.aws, true, limit);
  if (tools.plugin) probe_version(*tools.plugin, false, limit);
  return tools;
}

AwsToolsReport aws_install_hints(const AwsBinaries& tools) {
  AwsToolsReport report;
  if (!tools.aws) report.install.emplace_back("brew install awscli");
  if (!tools.plugin) report.install.emplace_back("brew install --cask session-manager-plugin");
  report.aws = report_of(tools.aws);
  report.plugin = report_of(tools.plugin);
  // Depends on presence alone: a tool whose version could not be read still counts.
  report.ready = tools.aws.has_value() && tools.plugin.has_value();
  return report;
}

}  // namespace vesk::core
