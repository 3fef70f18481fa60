/*
 * Scans the words after `vesk ssm` once, left to right, into SsmCommandOptions. Options and plain
 * words may be mixed, and the first bad option ends the scan with its message. The command word is
 * not checked during the scan: the caller asks is_ssm_help first and is_ssm_command second.
 */
#include "server/cli/ssm_command.h"

#include "server/cli/connection_command.h"
#include "server/startup/command_options.h"

namespace vesk::server {

const std::string_view ssm_help_text =
    "Usage: vesk ssm <command>\n"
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
    const OptionWord word = option_word(arg);
    // Everything after "--" is a plain word, even with leading dashes: `kill -- --x` gives the
    // name "--x".
    if (arg == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (arg == "--all") {
      options.all = true;
    } else if (word.name == "--port" || word.name == "--region" || word.name == "--profile" ||
               word.name == "--data-dir") {
      const std::string name(word.name);
      const std::optional<std::string> given = option_value(args, i, word);
      if (!given) return std::unexpected(name + " needs a value");
      const std::string& value = *given;
      if (name == "--port") {
        // A repeated option overwrites the earlier value. "0" and "65536" are both refused here.
        options.port = parse_cli_port(value);
        if (!options.port) return std::unexpected("--port must be a number from 1 to 65535, got " + value);
      } else if (name == "--region") {
        options.region = value;
      } else if (name == "--profile") {
        options.profile = value;
      }
      // "--data-dir": the folder is read from the process arguments.
    } else if (arg == "--help") {
      // Kept as a plain word, so is_ssm_help sees it when it comes first. "-h" gets there through
      // the last branch.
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

// A false result guarantees that `command` holds a word, which run_ssm_cli relies on when it
// dereferences it.
bool is_ssm_help(const SsmCommandOptions& options) {
  return !options.command || *options.command == "help" || *options.command == "-h" || *options.command == "--help";
}

// Exact and case-sensitive. Keep in step with run_opened_command, where a word without its own
// branch goes on to open a forward.
bool is_ssm_command(std::string_view word) {
  return word == "ls" || word == "watch" || word == "connect" || word == "restart" || word == "kill" ||
         word == "login";
}

}  // namespace vesk::server
