#pragma once
// Who listens on a local port, as lsof and ps tell it, and whether that
// listener is an SSM port-forward session opened outside the app.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace vesk::core {

// An SSM port-forward session found listening on a local port.
struct OutsideForward {
  std::string listener;  // "{command} (pid {pid})" or "Process {pid}"
  std::string target;    // the session's "Target", trimmed
  std::string host;      // the remote host, trimmed; empty when the session forwards to the target itself
  pid_t pid = 0;         // the listening process
  std::uint16_t remote_port = 0;

  friend bool operator==(const OutsideForward&, const OutsideForward&) = default;
};

// The lsof program; none puts back the system's one, "/usr/bin/lsof". Lets
// tests stand in for a machine without it. Thread-safe.
void set_lsof_path(std::optional<std::filesystem::path> path);

// lsof's field output ("-Fpc") for the TCP listeners on `port`, invalid UTF-8
// replaced; none when lsof cannot be run. Blocking, a few seconds at most.
std::optional<std::string> run_lsof_for_port(std::uint16_t port);

// "{command} (pid {pid})" for the first process of lsof's field output, or
// "Process {pid}" when it names no command; none without a process.
std::optional<std::string> describe_lsof_listener(std::string_view lsof_output);

// The SSM port-forward session on `port` whose parameters the listening
// process's command line carries; none when nothing listens there, the
// listener is no such session, or lsof or ps cannot tell. Blocking.
std::optional<OutsideForward> inspect_port_listener(std::uint16_t port);

// A port-forward session's parameters: the first JSON object of the command
// line, trying each "{" in turn, that describes a port-forward session on
// local port `port`. Its `listener` and `pid` stay empty.
std::optional<OutsideForward> find_forward_in_command_line(std::string_view command_line, std::uint16_t port);

// The first element of a list when it is a string, trimmed; else "".
std::string first_list_text(const base::json::Value& value);

// "{host}:{port} through {target}", or "port {port} on {target}" without a host.
std::string describe_forward_target(const OutsideForward& forward);

}  // namespace vesk::core
