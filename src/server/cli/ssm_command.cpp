#include "server/cli/ssm_command.h"

#include "server/cli/connection_command.h"

namespace vesk::server {

const std::string_view ssm_help_text =
    "Usage: vesk-server ssm <command>\n"
    "\n"
    "  ls                                   Saved SSM connections and your open AWS sessions\n"
    "  watch                                The same, every 5 s, until Ctrl-C\n"
    "  connect <name> [--port N]            Open the tunnel here and keep it until Ctrl-C\n"
    "  restart <name> [--port N] [--all]    End the sessions VESK started on its instance, then connect\n"
    "  kill <name|session-id> [--all]       End the sessions VESK started on its instance, or one session\n"
    "  login <name>                         Sign in with AWS for the connection's profile\n"
    "\n"
    "Options: --data-dir <dir>, and for kill with a session id, --profile <name> and --region <name>.\n"
    "\n"
    "--all also ends the sessions other tools (a tunnel script, a terminal) opened on that instance as your AWS "
    "user.\n";

std::expected<SsmCommandOptions, std::string> read_ssm_command(const std::vector<std::string>& args) {
  SsmCommandOptions options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--all") {
      options.all = true;
    } else if (arg == "--port" || arg == "--region" || arg == "--profile" || arg == "--data-dir") {
      if (i + 1 == args.size()) return std::unexpected(arg + " needs a value");
      const std::string& value = args[++i];
      if (arg == "--port") {
        options.port = parse_cli_port(value);
        if (!options.port) return std::unexpected("--port must be a number from 1 to 65535, got " + value);
      } else if (arg == "--region") {
        options.region = value;
      } else if (arg == "--profile") {
        options.profile = value;
      }
      // "--data-dir": the folder is read from the process arguments.
    } else if (arg == "--help") {
      positional.push_back(arg);
    } else if (arg.starts_with("--")) {
      return std::unexpected("Unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (!positional.empty()) options.command = positional[0];
  if (positional.size() > 1) options.name = positional[1];
  return options;
}

bool is_ssm_help(const SsmCommandOptions& options) {
  return !options.command || *options.command == "help" || *options.command == "-h" || *options.command == "--help";
}

bool is_ssm_command(std::string_view word) {
  return word == "ls" || word == "watch" || word == "connect" || word == "restart" || word == "kill" ||
         word == "login";
}

}  // namespace vesk::server
