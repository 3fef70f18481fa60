/*
 * Runs the tunnel commands from argument list to exit code. parse_tunnel_command_line sorts the
 * arguments into a TunnelCommandLine, run_tunnel_cli finds the data folder and the database and
 * picks one of the run functions, and tunnel_cli_main writes a failure to standard error. Failures
 * travel up as plain text, and normal output goes through print. connect, restart and disconnect
 * look in the saved catalog and then ask the tunnel service, while start-service and stop-service
 * go straight to the service. Reading the import and the catalog goes through base::run_blocking.
 */
#include "server/tunnel/tunnel_cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/fs/unique_fd.h"
#include "base/fs/write_all.h"
#include "base/json/writer.h"
#include "base/runtime/run_blocking.h"
#include "base/text/utf8.h"
#include "base/text/visible_controls.h"
#include "engine/store/store.h"
#include "server/entry/roles.h"
#include "server/startup/cli_engine.h"
#include "server/startup/command_options.h"
#include "server/startup/data_folder.h"
#include "server/tunnel/tunnel_daemon.h"
#include "server/tunnel/tunnel_import.h"
#include "server/tunnel/tunnel_list.h"
#include "server/tunnel/tunnel_service_client.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {

namespace fs = std::filesystem;

namespace {

using CliResult = std::expected<void, std::string>;

std::unexpected<std::string> failure(std::string message) { return std::unexpected(std::move(message)); }

// Control characters but line feeds are written escaped, so no stored or
// given text drives the terminal.
void print(std::string_view text) { (void)base::write_all(STDOUT_FILENO, base::visible_controls(text, true)); }

template <class Record>
std::string compact_line(const Record& record) {
  std::string text;
  base::json::Writer writer(text);
  write_reply_record(writer, record);
  text += '\n';
  return text;
}

// The whole input, one byte past the import's limit at most, so a longer
// one still fails the import's own size check.
std::expected<std::string, std::string> read_import_input(const std::string& file) {
  // Holds the descriptor only when a file is opened here, so standard input is not closed with it.
  base::UniqueFd opened;
  int fd = STDIN_FILENO;
  if (file != "-") {
    opened.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (opened.get() < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
    fd = opened.get();
  }
  std::string text;
  constexpr std::size_t limit = kMaxTunnelImport + 1;
  char chunk[65536];
  while (text.size() < limit) {
    // Asks for no more than is left up to limit, so text ends at exactly limit bytes when the
    // input is longer.
    const auto got = ::read(fd, chunk, std::min(sizeof(chunk), limit - text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  if (const auto bad = base::first_invalid_utf8_byte(text)) {
    return std::unexpected(fmt::format("The input is not valid UTF-8 (byte {}).", *bad));
  }
  return text;
}

// Used by the parser to refuse a stray key and by run_tunnel_cli to choose run_tunnel_action, so a
// new word of this kind is added here once.
bool takes_a_key(std::string_view word) { return word == "connect" || word == "restart" || word == "disconnect"; }

CliResult print_service_reply(const ServiceReply& reply, bool json) {
  // Checked before json, so an error from the service goes out as a failure, to standard error
  // with exit code 1, even under --json.
  if (reply.error) return failure(*reply.error);
  if (json) {
    print(encode_service_reply(reply) + "\n");
  } else {
    print(reply.running ? "Tunnel service running.\n" : "Tunnel service stopped.\n");
  }
  return {};
}

base::Async<CliResult> run_list(engine::EngineContext engine, bool json) {
  auto snapshot = co_await tunnel_snapshot(engine);
  if (!snapshot) co_return failure(std::move(snapshot.error().message));
  if (json) {
    print(compact_line(*snapshot));
    co_return CliResult();
  }
  std::string text = snapshot->service_running ? "SERVICE running\n" : "SERVICE stopped\n";
  for (const TunnelItemDto& item : snapshot->items) {
    // The service part is optional in an item; without it the tunnel is shown as disconnected.
    const std::string_view state = item.service ? std::string_view(item.service->state) : "disconnected";
    text += fmt::format("{}  {}  127.0.0.1:{}\n", base::visible_controls(item.name), state, item.local_port);
  }
  print(text);
  co_return CliResult();
}

// line is a reference into run_tunnel_cli, which stays suspended on this coroutine and so keeps it
// alive. The lambdas for run_blocking take their own copies of what they use.
base::Async<CliResult> run_import(engine::EngineContext engine, const TunnelCommandLine& line) {
  if (!line.file) co_return failure("import needs --file <path|->");
  auto read = [file = *line.file] { return read_import_input(file); };
  auto input = co_await base::run_blocking(std::move(read));
  if (!input) co_return failure(std::move(input.error()));
  auto import = [store = engine->store, text = std::move(*input), dry_run = line.dry_run] {
    return import_tunnels(*store, text, dry_run);
  };
  auto imported = co_await base::run_blocking(std::move(import));
  if (!imported) co_return failure(std::move(imported.error().message));
  if (line.json) {
    print(compact_line(*imported));
  } else {
    print(fmt::format("{}{} added, {} updated, {} unchanged. Tunnels stay disconnected until Connect.\n",
                      line.dry_run ? "Dry run: " : "", imported->added.size(), imported->updated.size(),
                      imported->unchanged.size()));
  }
  co_return CliResult();
}

base::Async<CliResult> run_tunnel_action(engine::EngineContext engine, const fs::path& data_folder,
                                         const TunnelCommandLine& line) {
  if (!line.key) co_return failure(line.word + " needs a tunnel name or ID");
  const std::string key = *line.key;
  auto load = [store = engine->store] { return load_tunnel_catalog(*store); };
  auto catalog = co_await base::run_blocking(std::move(load));
  if (!catalog) co_return failure(std::move(catalog.error().message));
  // An unknown key ends here, before a wanted flag is changed or the service is asked.
  if (find_saved_tunnel(catalog->tunnels, key) == nullptr) co_return failure(std::string(kNoTunnelWithKey));
  const bool disconnect = line.word == "disconnect";
  // The saved flag is cleared before the service is asked, so a disconnect stays recorded even
  // when the request then fails. For connect and restart nothing is saved here.
  if (disconnect) {
    auto unmark = [store = engine->store, key] { return set_tunnel_wanted(*store, key, false); };
    auto unmarked = co_await base::run_blocking(std::move(unmark));
    if (!unmarked) co_return failure(std::move(unmarked.error().message));
  }
  auto reply = co_await tunnel_service_request(data_folder, line.word, key, !disconnect);
  if (!reply) co_return failure(std::move(reply.error()));
  co_return print_service_reply(*reply, line.json);
}

base::Async<CliResult> run_service_action(const fs::path& data_folder, std::string action, bool json) {
  // Worked out before action is moved into the request; afterwards its text can no longer be
  // relied on.
  const bool start = action == "start";
  auto reply = co_await tunnel_service_request(data_folder, std::move(action), std::nullopt, start);
  if (!reply) co_return failure(std::move(reply.error()));
  co_return print_service_reply(*reply, json);
}

}  // namespace

// Needs at least one argument, as at(0) throws on an empty list; run_tunnel_cli answers that case
// with the usage text first. The command word is stored as given and is not checked against the
// known ones here.
std::expected<TunnelCommandLine, std::string> parse_tunnel_command_line(const std::vector<std::string>& args) {
  TunnelCommandLine line;
  line.word = args.at(0);
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const OptionWord word = option_word(arg);
    // After "--" one argument is taken as the key whatever it looks like, so "connect -- -db"
    // names the tunnel -db. A second key is refused.
    if (options_ended) {
      if (line.key) return failure("Unexpected argument " + arg);
      line.key = arg;
    } else if (arg == "--") {
      options_ended = true;
    } else if (word.name == "--file") {
      auto file = option_value(args, i, word);
      if (!file) return failure("--file needs a path or - for stdin");
      line.file = std::move(*file);
    } else if (arg == "--json") {
      line.json = true;
    } else if (arg == "--dry-run") {
      line.dry_run = true;
    } else if (word.name == "--data-dir") {
      // The folder is read from the arguments again, by the same rule.
      if (!option_value(args, i, word)) return failure("--data-dir needs a path");
    } else if (arg.starts_with('-')) {
      return failure("Unknown option " + arg);
    } else if (!line.key) {
      line.key = arg;
    } else {
      return failure("Unexpected argument " + arg);
    }
  }
  // Checked after the loop, so a bad option is reported first. An unknown word with a key, such as
  // "foo bar", is refused here rather than as an unknown command.
  if (line.word != "import" && (line.file || line.dry_run)) return failure("--file and --dry-run belong to import.");
  if (!takes_a_key(line.word) && line.key) return failure(line.word + " does not take a tunnel name.");
  return line;
}

base::Async<std::expected<void, std::string>> run_tunnel_cli(std::vector<std::string> args) {
  // Help comes before the folder checks, so it works where nothing has been set up. Only the first
  // argument counts: "list --help" is an unknown option.
  if (args.empty() || args.front() == "-h" || args.front() == "--help" || args.front() == "help") {
    print(kTunnelUsage);
    co_return CliResult();
  }
  auto parsed = parse_tunnel_command_line(args);
  if (!parsed) co_return failure(std::move(parsed.error()));
  const TunnelCommandLine line = std::move(*parsed);

  auto checked = checked_data_dir_path(args);
  if (!checked) co_return failure(std::move(checked.error()));
  const fs::path data_folder = std::move(*checked);
  const fs::path database = data_folder / "vesk.db";
  struct stat found {};
  // Refuses a folder without vesk.db before either the daemon or the engine is started.
  if (::stat(database.c_str(), &found) != 0) co_return failure("VESK needs setting up. Open the app once, then try again.");

  // The daemon gets just the folder and branches off before an engine is opened here.
  if (line.word == "daemon") {
    auto served = co_await run_tunnel_daemon(data_folder);
    if (!served) co_return failure(std::move(served.error().message));
    co_return CliResult();
  }

  // Opened for each remaining word, even start-service and stop-service, so a failure to open is
  // reported before an unknown command.
  auto opened = co_await open_cli_engine(database);
  if (!opened) co_return failure(std::move(opened.error().message));
  engine::EngineContext engine = std::move(*opened);

  if (line.word == "list") co_return co_await run_list(std::move(engine), line.json);
  if (line.word == "import") co_return co_await run_import(std::move(engine), line);
  if (takes_a_key(line.word)) co_return co_await run_tunnel_action(std::move(engine), data_folder, line);
  if (line.word == "start-service") co_return co_await run_service_action(data_folder, "start", line.json);
  if (line.word == "stop-service") co_return co_await run_service_action(data_folder, "stop", line.json);
  co_return failure(fmt::format("Unknown tunnel command {}.\n{}", line.word, kTunnelUsage));
}

// The message is escaped like normal output, since it can repeat an argument as typed.
base::Async<int> tunnel_cli_main(CommandArgs args) {
  auto outcome = co_await run_tunnel_cli(std::move(args));
  if (outcome) co_return 0;
  (void)base::write_all(STDERR_FILENO, base::visible_controls(outcome.error() + "\n", true));
  co_return 1;
}

}  // namespace vesk::server
