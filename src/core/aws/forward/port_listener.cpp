/*
 * Finds out which process listens on a local port and whether it is an AWS port-forward session.
 * inspect_port_listener chains the steps: lsof gives the pid, ps gives that process's command
 * line, and the JSON objects in it are searched for a session on the same port. A step that yields
 * nothing ends the chain with no result. The same lsof text also supplies the readable name of the
 * listener, which local_port.cpp uses for its hint. Both tools run blocking, each under its own
 * time limit.
 */
#include "core/aws/forward/port_listener.h"

#include <charconv>
#include <chrono>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/json/parse_leading.h"
#include "base/process/run_child.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"

namespace vesk::core {

namespace {

using namespace std::chrono_literals;

constexpr const char* kDefaultLsofPath = "/usr/bin/lsof";
constexpr const char* kPsPath = "/bin/ps";
// lsof walks every process of the machine and ps reads one; neither should
// take long, but a hung /proc read or a stuck mount must not hold a forward's
// start (or a tunnel's status) for ever.
constexpr auto kSystemToolLimit = 5s;

// An unset `path` means the default lsof; `mutex` guards it, since lookups and set_lsof_path may
// run on different threads.
struct LsofSetting {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;
};

LsofSetting& lsof_setting() {
  static auto* instance = new LsofSetting;
  return *instance;
}

std::filesystem::path lsof_path() {
  auto& setting = lsof_setting();
  std::lock_guard lock(setting.mutex);
  // Returns a copy made under the lock, so a later set_lsof_path cannot change it during a run.
  return setting.path.value_or(kDefaultLsofPath);
}

// Standard output of a system tool, invalid UTF-8 replaced; none when it
// cannot be started or overruns its limit. Its exit status does not matter:
// lsof exits 1 when it lists nothing.
std::optional<std::string> run_system_tool(std::string program, std::vector<std::string> args) {
  base::ChildCommand command{std::move(program), std::move(args), {}};
  command.err = base::ChildStream::Null;
  auto result = base::run_child_blocking(std::move(command), kSystemToolLimit);
  if (!result) return std::nullopt;
  return base::to_valid_utf8(result->out);
}

// The lines are views into `text`, which must outlive them. A final newline adds no empty line:
// "p812\ncssh\n" gives "p812" and "cssh".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// In lsof's field output the first letter of a line names the field: "p812" is process 812.
std::optional<std::string_view> first_pid_text(std::string_view lsof_output) {
  for (const auto line : lines_of(lsof_output)) {
    if (line.starts_with('p')) return line.substr(1);
  }
  return std::nullopt;
}

std::optional<pid_t> parse_pid(std::string_view text) {
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The whole text must be a number: "812x" stops early and is refused, and empty text is an
  // error. A minus sign still parses, so the caller checks the range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

const base::json::Value* member(const base::json::Object& object, std::string_view key) { return object.find(key); }

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Values above 65535 do not fit the type and come back as an error, so "70000" gives none
  // instead of a wrapped port.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// The session that one JSON object describes, when it is a port forward on
// `port`; the checks run in this order.
std::optional<OutsideForward> forward_of(const base::json::Object& object, std::uint16_t port) {
  const auto* document = member(object, "DocumentName");
  if (document == nullptr || !document->is_string()) return std::nullopt;
  const bool to_remote_host = document->as_string() == "AWS-StartPortForwardingSessionToRemoteHost";
  if (!to_remote_host && document->as_string() != "AWS-StartPortForwardingSession") return std::nullopt;
  const auto* parameters = member(object, "Parameters");
  if (parameters == nullptr || !parameters->is_object()) return std::nullopt;
  const auto& params = parameters->as_object();
  const auto* local = member(params, "localPortNumber");
  // Compared as text: for port 5432 only ["5432"] matches, while ["05432"] or a bare JSON number
  // does not.
  if (local == nullptr || first_list_text(*local) != std::to_string(port)) return std::nullopt;
  const auto* target = member(object, "Target");
  if (target == nullptr || !target->is_string()) return std::nullopt;
  const auto* remote = member(params, "portNumber");
  const auto remote_port = remote == nullptr ? std::nullopt : parse_port(first_list_text(*remote));
  if (!remote_port) return std::nullopt;

  OutsideForward forward;
  forward.target = std::string(base::trim_white_space(target->as_string()));
  // For the other document `host` stays empty, which describe_forward_target takes to mean a port
  // on the target itself.
  if (to_remote_host) {
    if (const auto* host = member(params, "host")) forward.host = first_list_text(*host);
  }
  forward.remote_port = *remote_port;
  return forward;
}

}  // namespace

// Passing no path restores the default.
void set_lsof_path(std::optional<std::filesystem::path> path) {
  auto& setting = lsof_setting();
  std::lock_guard lock(setting.mutex);
  setting.path = std::move(path);
}

std::optional<std::string> run_lsof_for_port(std::uint16_t port) {
  // -nP skips the lookup of host and port names, -sTCP:LISTEN leaves out mere connections, and
  // -Fpc prints pid and command on lines of their own for the parsers here.
  return run_system_tool(lsof_path().string(), {"-nP", fmt::format("-iTCP:{}", port), "-sTCP:LISTEN", "-Fpc"});
}

// Describes the first process listed: "p812" followed by "cssh" gives "ssh (pid 812)", and without
// a command name "Process 812". No process line gives none.
std::optional<std::string> describe_lsof_listener(std::string_view lsof_output) {
  const auto lines = lines_of(lsof_output);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with('p')) continue;
    const auto pid = lines[i].substr(1);
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (!lines[j].starts_with('c')) continue;
      if (lines[j].size() > 1) return fmt::format("{} (pid {})", lines[j].substr(1), pid);
      break;
    }
    return fmt::format("Process {}", pid);
  }
  return std::nullopt;
}

// Session parameters are lists of strings, as in {"portNumber":["5432"]}. Any other shape gives
// empty text, which the port checks in forward_of refuse.
std::string first_list_text(const base::json::Value& value) {
  if (!value.is_array() || value.as_array().empty() || !value.as_array()[0].is_string()) return {};
  return std::string(base::trim_white_space(value.as_array()[0].as_string()));
}

std::string describe_forward_target(const OutsideForward& forward) {
  if (!forward.host.empty()) return fmt::format("{}:{} through {}", forward.host, forward.remote_port, forward.target);
  return fmt::format("port {} on {}", forward.remote_port, forward.target);
}

std::optional<OutsideForward> find_forward_in_command_line(std::string_view command_line, std::uint16_t port) {
  // The command line may hold several JSON objects among other words, so each opening brace is
  // tried in turn. Moving on by a single brace also reaches objects nested in one that did not
  // match.
  for (auto brace = command_line.find('{'); brace != std::string_view::npos;
       brace = command_line.find('{', brace + 1)) {
    auto value = base::json::parse_leading(command_line.substr(brace));
    if (!value || !value->value.is_object()) continue;
    if (auto forward = forward_of(value->value.as_object(), port)) return forward;
  }
  return std::nullopt;
}

std::optional<OutsideForward> inspect_port_listener(std::uint16_t port) {
  // Port 0 is never a listener's port; lsof would list nothing.
  if (port == 0) return std::nullopt;
  const auto lsof = run_lsof_for_port(port);
  if (!lsof) return std::nullopt;
  const auto pid_text = first_pid_text(*lsof);
  if (!pid_text) return std::nullopt;
  // Only a plain positive number goes on to ps, never text that it could
  // read as an option.
  const auto pid = parse_pid(*pid_text);
  if (!pid || *pid <= 0) return std::nullopt;
  // -ww stops ps from cutting the line at a screen width, which would break the JSON; "args="
  // prints the arguments without a header.
  const auto command_line = run_system_tool(kPsPath, {"-ww", "-o", "args=", "-p", std::to_string(*pid)});
  if (!command_line) return std::nullopt;
  // The port is checked again here, in the session's own parameters: a listener whose JSON names
  // another local port is no match.
  auto forward = find_forward_in_command_line(*command_line, port);
  if (!forward) return std::nullopt;
  auto listener = describe_lsof_listener(*lsof);
  if (!listener) return std::nullopt;
  forward->listener = std::move(*listener);
  forward->pid = *pid;
  return forward;
}

}  // namespace vesk::core
