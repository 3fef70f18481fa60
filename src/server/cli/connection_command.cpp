/*
 * Parses the words after `vesk connection` into a command, its arguments and the options for add.
 * A single pass collects options and plain words in whatever order they come; checks that depend
 * on several options, or on the command, wait until the pass is over. Nothing is printed or opened
 * here: a mistake comes back as the text for the caller to show, and the first one found ends the
 * parsing.
 */
#include "server/cli/connection_command.h"

#include <charconv>

#include "core/sql/sql_words.h"
#include "server/startup/command_options.h"

namespace vesk::server {

// Shown for help and again after every usage error. The option names are repeated by hand in
// `takes_value` and `read_connection_command`, so a new option needs all three places. The doubled
// backslash in the `printf` example makes the help show `\n` as typed instead of breaking the
// line.
const std::string_view connection_help_text =
    "Usage: vesk connection <command>\n"
    "\n"
    "  add <url> [options]     Save a new connection. Nothing connects unless --test is given.\n"
    "  list [--json]           The saved connections (never their passwords)\n"
    "  remove <name|id>        Delete a saved connection and its Keychain password\n"
    "\n"
    "The URL is postgres://user@host:port/database, mysql://user@host:port/database or sqlite:///path/to/file.db.\n"
    "TLS files and an SSH tunnel go in the URL as VESK writes it: ?sslmode=require&sslrootcert=~/ca.pem,\n"
    "?ssh=user@bastion:22&ssh_key=~/.ssh/id_ed25519 (key or agent only).\n"
    "\n"
    "Options for add:\n"
    "  --name <name>           The name in the sidebar (default: from the database and host)\n"
    "  --env dev|qa|prod|local  Required for a remote server whose address does not say\n"
    "  --password-stdin        Read the password from the first line of stdin (keeps it out of ps and shell "
    "history)\n"
    "  --password-env <VAR>    Read the password from an environment variable\n"
    "  --read-only | --editable  Default: Prod opens read only when Settings says so\n"
    "  --ssl off|prefer|require|verify-ca|verify-full\n"
    "  --ssm-target <id>       Reach the server through AWS SSM on this instance\n"
    "  --aws-profile <name>  --aws-region <name>  --local-port <n>\n"
    "  --test                  Try the connection first; nothing is saved if it fails\n"
    "  --dry-run               Show what would be saved, save nothing\n"
    "  --json                  Print the result as JSON\n"
    "  --data-dir <dir>\n"
    "\n"
    "A password in the URL works too, but it shows in ps while the command runs. The password is kept in the "
    "Keychain.\n"
    "Examples:\n"
    "  vesk connection add 'postgres://app@localhost:5432/billing'\n"
    "  printf '%s\\n' \"$PW\" | vesk connection add 'postgres://app@db.example.com/billing' --env prod "
    "--password-stdin --test\n";

// Accepts one leading plus sign, then digits to the very end: "+5432" gives 5432, while "5432x",
// "-1", "0" and "70000" give none. `from_chars` takes no plus sign itself, which is why it is
// stripped first, and so "++1" fails too. A number too large for `unsigned` is reported through
// `error`.
std::optional<std::uint16_t> parse_cli_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

namespace {

// A name listed here without a branch in `read_connection_command` is accepted and its value
// dropped. That is what happens to "--data-dir" on purpose; left out of this list, it would be
// refused as an unknown option.
bool takes_value(std::string_view arg) {
  return arg == "--name" || arg == "--env" || arg == "--ssl" || arg == "--password-env" || arg == "--ssm-target" ||
         arg == "--aws-profile" || arg == "--aws-region" || arg == "--local-port" || arg == "--data-dir";
}

}  // namespace

std::expected<ConnectionCommandOptions, std::string> read_connection_command(const std::vector<std::string>& args) {
  ConnectionCommandOptions options;
  auto& add = options.add;
  std::vector<std::string> positional;
  // These two flags record that an option was seen, for the checks after the loop. "--json" and
  // "--data-dir" set neither, so they go with every command.
  bool add_option_given = false;
  bool aws_option_given = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const OptionWord word = option_word(arg);
    // `remove -- --old` gives the command "remove" with the argument "--old". Every later word is
    // taken as it stands, even "--help".
    if (arg == "--") {
      // The end of the options: a name that looks like one is given after it.
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (arg == "-h" || arg == "--help") {
      // Put in front, "help" becomes the command whatever came before it: `remove --help` reads as
      // "help" with the argument "remove". The loop goes on, so an unknown option further along is
      // still an error.
      positional.insert(positional.begin(), "help");
    } else if (takes_value(word.name)) {
      const std::string name(word.name);
      const std::optional<std::string> given = option_value(args, i, word);
      if (!given) return std::unexpected(name + " needs a value");
      const std::string& value = *given;
      if (name == "--name") {
        add.name = value;
        add_option_given = true;
      } else if (name == "--env") {
        // Lowercased first, so `--env PROD` works; the error quotes the value as it was typed.
        add.env = engine::parse_environment_text(core::ascii_lower(value));
        if (!add.env) return std::unexpected("--env is dev, qa, prod or local, got " + value);
        add_option_given = true;
      } else if (name == "--ssl") {
        add.ssl = engine::parse_ssl_mode_text(core::ascii_lower(value));
        if (!add.ssl) return std::unexpected("--ssl is off, prefer, require, verify-ca or verify-full, got " + value);
        add_option_given = true;
      } else if (name == "--password-env") {
        add.password_env = value;
        add_option_given = true;
      } else if (name == "--ssm-target") {
        add.ssm_target = value;
        add_option_given = true;
      } else if (name == "--aws-profile") {
        add.aws_profile = value;
        aws_option_given = true;
      } else if (name == "--aws-region") {
        add.aws_region = value;
        aws_option_given = true;
      } else if (name == "--local-port") {
        add.local_port = parse_cli_port(value);
        if (!add.local_port) return std::unexpected("--local-port must be a number from 1 to 65535, got " + value);
        // Only the AWS flag is set here. The target these options require sets `add_option_given`
        // itself, so the check for add covers them as well.
        aws_option_given = true;
      }
      // "--data-dir": the folder is read from the process arguments.
    } else if (arg == "--password-stdin") {
      add.password_stdin = add_option_given = true;
    } else if (arg == "--test") {
      add.test = add_option_given = true;
    } else if (arg == "--dry-run") {
      add.dry_run = add_option_given = true;
    } else if (arg == "--json") {
      add.json = true;
    } else if (arg == "--read-only") {
      add.read_only = true;
      add_option_given = true;
    } else if (arg == "--editable") {
      // When both this and "--read-only" are given, the later one wins.
      add.read_only = false;
      add_option_given = true;
    } else if (arg.starts_with("--")) {
      // Only words starting with two dashes are refused. One with a single dash, other than "-h",
      // falls through and counts as a plain word.
      return std::unexpected("Unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  // The first plain word is the command, so `--test add <url>` and `add <url> --test` read the
  // same.
  if (!positional.empty()) {
    options.command = positional.front();
    options.arguments.assign(positional.begin() + 1, positional.end());
  }

  // Checked after the loop because the two options can come in either order.
  if (add.password_stdin && add.password_env) {
    return std::unexpected(std::string("Use --password-stdin or --password-env, not both"));
  }
  if (aws_option_given && !add.ssm_target) {
    return std::unexpected(std::string("--aws-profile, --aws-region and --local-port go with --ssm-target"));
  }
  // An unset command also differs from "add", so `vesk connection --test` is an error and does not
  // show the help.
  if (add_option_given && options.command != "add") return std::unexpected(std::string("Those options belong to add"));

  // Help leaves before the argument counts are checked, so extra words beside it do no harm.
  if (!options.command || *options.command == "help") return options;
  const std::string& command = *options.command;
  const std::size_t count = options.arguments.size();
  if (command == "add") {
    // An exact count lets the caller use the first argument without looking. It also catches an
    // unquoted name with a space, which the shell splits in two.
    if (count != 1) return std::unexpected(std::string("add needs one URL (quote it)"));
    add.url = options.arguments.front();
  } else if (command == "remove") {
    if (count != 1) return std::unexpected(std::string("remove needs one name or ID"));
  } else if (command == "list") {
    if (count != 0) return std::unexpected(std::string("list takes no arguments"));
  } else {
    return std::unexpected("Unknown connection command " + command);
  }
  return options;
}

}  // namespace vesk::server
