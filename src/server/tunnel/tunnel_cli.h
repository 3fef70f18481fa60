#pragma once
// `vesk tunnel`: imports tunnel files, lists the saved tunnels with their
// live state, asks the tunnel service to connect, disconnect or restart one,
// starts and stops the service, and with the hidden word "daemon" is the
// service itself. Results go to standard output; a failure is one line on
// standard error.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"

namespace vesk::server {

inline constexpr std::string_view kTunnelUsage =
    "Usage: vesk tunnel <command> [--data-dir <dir>]\n"
    "\n"
    "  import --file <path|-> [--dry-run] [--json]\n"
    "  list [--json]\n"
    "  connect <name|id>\n"
    "  disconnect <name|id>\n"
    "  restart <name|id>\n"
    "  start-service\n"
    "  stop-service\n"
    "\n"
    "Import saves configuration only. It never signs in or starts a new tunnel.\n";

// The parsed command line.
struct TunnelCommandLine {
  std::string word;
  std::optional<std::string> key;
  std::optional<std::string> file;
  bool json = false;
  bool dry_run = false;
};

// Reads the words after the command word and checks the line as a whole;
// the first fault's message.
std::expected<TunnelCommandLine, std::string> parse_tunnel_command_line(const std::vector<std::string>& args);

// The whole command on the words after "tunnel"; a failure is its message.
base::Async<std::expected<void, std::string>> run_tunnel_cli(std::vector<std::string> args);

}  // namespace vesk::server
