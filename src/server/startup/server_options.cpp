/*
 * Turns the server's argument list and VESK_TOKEN into a ServerOptions, or into one sentence
 * saying why it cannot. server_arguments_refusal judges the shape of the line, while
 * read_server_options reads the values, going through find_option_value for the port, token and
 * web folder. Argument 0 is the program and is skipped throughout. The functions share no state,
 * so the same arguments can be read again from the start.
 */
#include "server/startup/server_options.h"

#include <algorithm>

#include "base/text/utf8.h"
#include "server/startup/command_options.h"

namespace vesk::server {

namespace {

// Counts é (0xC3 0xA9) as one: 0xA9 & 0xC0 is 0x80, so the second byte is passed over.
std::size_t count_scalar_values(std::string_view text) {
  // Valid UTF-8: every byte that is not a continuation byte starts a scalar.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::expected<std::string, std::string> read_web_token(const std::vector<std::string>& args,
                                                       const std::optional<std::string>& vesk_token) {
  std::string token;
  // A token on the command line wins even when it is too short; VESK_TOKEN is not tried as a
  // second chance. An empty or invalid UTF-8 VESK_TOKEN counts as not given.
  if (auto given = find_option_value(args, "--token")) {
    token = std::move(*given);
  } else if (vesk_token && !vesk_token->empty() && base::is_valid_utf8(*vesk_token)) {
    token = *vesk_token;
  } else {
    return std::unexpected(std::string("--token (or VESK_TOKEN) is required"));
  }
  if (count_scalar_values(token) < min_web_token_chars) {
    return std::unexpected("the token must be at least " + std::to_string(min_web_token_chars) + " characters");
  }
  return token;
}

}  // namespace

std::optional<std::string> find_option_value(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Words after "--" are not options, so a "--token" there is not found.
    if (args[i] == "--") break;
    const OptionWord word = option_word(args[i]);
    if (word.name == name) return option_value(args, i, word);
  }
  return std::nullopt;
}

std::optional<std::string> server_arguments_refusal(const std::vector<std::string>& args) {
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const OptionWord word = option_word(arg);
    // Index 2 here means "--" was argument 1, so "-- foo" calls foo an unknown command, while
    // "--port=80 -- foo" calls it an unexpected argument.
    if (options_ended) return (i == 2 ? "Unknown command " : "Unexpected argument ") + arg;
    if (arg == "--") {
      options_ended = true;
    } else if (word.name == "--port" || word.name == "--token" || word.name == "--data-dir" || word.name == "--web") {
      // Looks only for a value, not at it: "--port abc" passes here and is refused by
      // parse_port_option.
      if (!option_value(args, i, word)) return std::string(word.name) + " needs a value";
    } else if (arg != "--exit-on-stdin-eof") {
      if (arg.starts_with("-")) return "Unknown option " + arg;
      return (i == 1 ? "Unknown command " : "Unexpected argument ") + arg;
    }
  }
  return std::nullopt;
}

std::expected<std::uint16_t, std::string> parse_port_option(std::string_view value) {
  auto refuse = [&] { return std::unexpected("--port must be a number from 0 to 65535, got " + std::string(value)); };
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return refuse();
  std::uint32_t port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return refuse();
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so port is at most 65535 before the next step and 655359 after it,
    // well inside 32 bits however long the input. 65536 is refused at its last digit; 0080 gives
    // 80.
    if (port > 65535) return refuse();
  }
  return static_cast<std::uint16_t>(port);
}

std::expected<ServerOptions, std::string> read_server_options(const std::vector<std::string>& args,
                                                              const std::optional<std::string>& vesk_token,
                                                              const FolderEnvironment& env) {
  ServerOptions options;
  if (auto port_text = find_option_value(args, "--port")) {
    auto port = parse_port_option(*port_text);
    if (!port) return std::unexpected(std::move(port.error()));
    options.port = *port;
  }
  auto token = read_web_token(args, vesk_token);
  if (!token) return std::unexpected(std::move(token.error()));
  options.web_token = std::move(*token);

  // The data folder functions get the arguments without the program name; the min keeps an empty
  // args from starting past its end.
  const std::vector<std::string> own(args.begin() + std::min<std::size_t>(1, args.size()), args.end());
  auto given = given_data_dir(own);
  if (!given) return std::unexpected(std::move(given.error()));
  options.data_dir_given = given->has_value();
  // The same place the commands and "mcp" find, so what they save is what
  // this server serves.
  DataFolderPlace place = data_folder_place(own, env);
  options.database_path = std::move(place.folder) / "vesk.db";
  options.folder_anchor = std::move(place.anchor);
  options.web_folder = find_option_value(args, "--web");
  options.exit_on_stdin_eof = std::find(args.begin() + std::min<std::size_t>(1, args.size()), args.end(),
                                        "--exit-on-stdin-eof") != args.end();
  return options;
}

// "/d/vesk.db" gives "/d", "/d/known_hosts" and "/d/ssm-sessions.tsv"; a bare "vesk.db" gives ".",
// none and "ssm-sessions.tsv".
DataPaths data_paths_for(const std::filesystem::path& database_path) {
  DataPaths paths;
  const auto parent = database_path.parent_path();
  if (parent.empty()) {
    paths.data_folder = ".";
  } else {
    paths.data_folder = parent;
    paths.known_hosts = parent / "known_hosts";
  }
  paths.ssm_sessions = std::filesystem::path(database_path).replace_filename("ssm-sessions.tsv");
  return paths;
}

}  // namespace vesk::server
