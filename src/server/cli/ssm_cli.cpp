/*
 * Carries out the `ssm` commands, from the argument words to an exit code. run_ssm_cli reads the
 * words and settles help and usage errors first, then opens the data, and run_opened_command loads
 * the saved connections and picks the command. Coroutines run each command, and most report their
 * own failures on standard error: 1 means the command failed, 2 a usage error or data that did not
 * open. The long-running ones, the watch loop and the forward, race their work against a signal
 * set, which has to exist before that work starts.
 */
#include "server/cli/ssm_cli.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/race.h"
#include "base/async/sleep.h"
#include "base/fs/write_all.h"
#include "base/runtime/run_blocking.h"
#include "base/text/visible_controls.h"
#include "base/text/white_space.h"
#include "core/aws/aws_binaries.h"
#include "core/aws/aws_cli.h"
#include "core/aws/aws_sessions.h"
#include "core/aws/forward/forward_end.h"
#include "core/aws/forward/ssm_forward.h"
#include "engine/aws/open_aws_sessions.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/default_port.h"
#include "engine/sessions/close_all.h"
#include "server/cli/command_data.h"
#include "server/cli/ssm_command.h"
#include "server/cli/ssm_match.h"
#include "server/cli/ssm_tables.h"
#include "server/entry/roles.h"
#include "server/startup/cli_engine.h"

namespace vesk::server {

namespace {

namespace asio = boost::asio;

// Counted from the end of one listing, so a round takes 5 s plus the time the listing itself
// needs.
constexpr auto watch_period = std::chrono::seconds(5);
constexpr auto forward_start_limit = std::chrono::milliseconds(30'000);

// The system clock, because session start times are milliseconds since the epoch and
// ssm_session_age subtracts one from the other.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The message may repeat words typed on the command line, so it alone goes through
// visible_controls; the help text keeps its line feeds.
void usage_error(std::string_view message) {
  write_err(base::visible_controls(message) + "\n\n" + std::string(ssm_help_text) + "\n");
}

// SIGINT and SIGTERM while the set lives; none when either cannot be
// installed.
std::unique_ptr<asio::signal_set> stop_signals(const asio::any_io_executor& executor) {
  auto signals = std::make_unique<asio::signal_set>(executor);
  boost::system::error_code error;
  signals->add(SIGINT, error);
  if (!error) signals->add(SIGTERM, error);
  // Returning here destroys a set that may already hold SIGINT, which gives that signal back its
  // earlier handling.
  if (error) return nullptr;
  return signals;
}

// Returns normally only when a signal arrived, and both signals count the same. as_tuple delivers
// the wait's error as a value, and any error, a cancelled wait included, is thrown on.
base::Async<void> next_signal(asio::signal_set& signals) {
  auto [error, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  if (error) throw boost::system::system_error(error);
}

std::vector<engine::SavedConnection> ssm_connections_of(const std::vector<engine::SavedConnection>& connections) {
  std::vector<engine::SavedConnection> found;
  for (const auto& connection : connections) {
    if (connection.ssm) found.push_back(connection);
  }
  return found;
}

std::string trimmed(std::string_view text) { return std::string(base::trim_white_space(text)); }

// Repeats the "ls" output until a signal. The saved connections are those loaded before the first
// round, while the open AWS sessions are asked for again in every round.
base::Async<int> watch_ssm(std::vector<engine::SavedConnection> connections, engine::EngineContext engine) {
  const auto signals = stop_signals(co_await asio::this_coro::executor);
  if (!signals) co_return 1;
  // A pipe or file gets the listings one after another, without the sequence that clears the
  // screen.
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  for (;;) {
    // The one escape sequence written on purpose, past the escaping writer.
    if (terminal) base::write_all(STDOUT_FILENO, "\x1b[2J\x1b[H");
    co_await list_ssm_connections(connections, engine);
    // A signal that came while the list was built is kept by the set and
    // ends this wait at once.
    auto stopped = co_await base::race(base::sleep_for(watch_period), next_signal(*signals));
    // Index 1 is the signal; index 0 means the pause ran out and the next round begins.
    if (stopped.index() == 1) co_return 0;
  }
}

// Ends sessions by connection name, or one session by its id. `options.name` must be set, which
// run_opened_command checks. The reference parameters have to outlive the coroutine, so it must be
// awaited while the caller still holds them.
base::Async<int> kill_ssm(const std::vector<engine::SavedConnection>& connections, engine::EngineContext engine,
                          const SsmCommandOptions& options) {
  // match.connection points into this filtered copy, so the copy has to live until the sessions
  // are ended.
  const auto ssm = ssm_connections_of(connections);
  // Connections without a tunnel are left out before matching, so they cannot make a name
  // ambiguous. No match and several matches are treated alike below: with "db-1" and "db-2" saved,
  // "db" is taken as a session id.
  const SsmMatch match = match_ssm_connection(ssm, *options.name);
  if (match.kind == SsmMatch::Kind::Found) {
    auto ended = co_await end_aws_sessions(std::move(engine), *match.connection, options.all);
    if (!ended) {
      print_cli_error(ended.error());
      co_return 1;
    }
    co_return 0;
  }
  // Not one connection's name: the word is a session id.
  std::optional<std::string> profile = options.profile;
  std::optional<std::string> region = options.region;
  // Each missing option is filled separately from the first SSM connection. With --region given
  // and no --profile, the region is the typed one and the profile is the saved one. Without SSM
  // connections both may stay empty.
  if (!ssm.empty()) {
    if (!profile) profile = core::non_blank_trimmed(ssm.front().ssm->profile);
    if (!region) region = core::non_blank_trimmed(ssm.front().ssm->region);
  }
  const std::string session_id = *options.name;
  auto ended = co_await core::terminate_aws_session(session_id, std::move(profile), std::move(region));
  if (!ended) {
    print_cli_error(ended.error());
    co_return 1;
  }
  write_out("Ended " + session_id + "\n");
  co_return 0;
}

// Runs "aws sso login" for the connection's profile, a blank one counting as none.
// `connection.ssm` must be set; chosen_connection lets no other connection through.
base::Async<int> login_ssm(const engine::SavedConnection& connection) {
  const auto tools = core::find_aws_binaries();
  const auto profile = core::non_blank_trimmed(connection.ssm->profile);
  std::vector<std::string> args{"sso", "login"};
  auto signed_in =
      co_await core::run_aws_cli(tools, std::move(args), profile, std::nullopt, false, core::kAwsSignInTimeout);
  if (!signed_in) {
    print_cli_error(signed_in.error());
    co_return 1;
  }
  write_out("Signed in.\n");
  co_return 0;
}

// connect, restart and login: one connection with an SSM target, or the
// reason on standard error.
const engine::SavedConnection* chosen_connection(const std::vector<engine::SavedConnection>& connections,
                                                 const std::string& name) {
  // Matches against all connections, not just those with a tunnel, so that a name without one gets
  // its own message. The result points into `connections` and is valid only while that vector
  // stays unchanged.
  const SsmMatch match = match_ssm_connection(connections, name);
  switch (match.kind) {
    case SsmMatch::Kind::Found:
      return match.connection;
    case SsmMatch::Kind::FoundWithoutSsm:
      write_err(match.connection->name + " has no AWS SSM tunnel. Set one in the connection's details.\n");
      return nullptr;
    case SsmMatch::Kind::None:
    case SsmMatch::Kind::Several:
      break;
  }
  report_no_single_match(connections, name);
  return nullptr;
}

base::Async<int> run_opened_command(const SsmCommandOptions& options, engine::EngineContext engine) {
  // The lambda takes its own copy of the engine context, because the commands below still need
  // this one.
  auto load = [engine] { return engine::load_saved_connections(*engine); };
  auto loaded = co_await base::run_blocking(std::move(load));
  if (!loaded) {
    write_err(loaded.error().message + "\n");
    co_return 1;
  }
  const auto& connections = *loaded;
  // Set by now: run_ssm_cli treats a missing command as a request for help and returns before this
  // call.
  const std::string& command = *options.command;

  if (command == "ls") {
    co_await list_ssm_connections(connections, engine);
    co_return 0;
  }
  if (command == "watch") co_return co_await watch_ssm(connections, engine);

  // "ls" and "watch" have returned already; every command from here on works on a name.
  if (!options.name) {
    usage_error(command + " needs a connection name");
    co_return 2;
  }
  // Must come before chosen_connection, which would reject a session id as an unknown name.
  if (command == "kill") co_return co_await kill_ssm(connections, engine, options);

  const auto* found = chosen_connection(connections, *options.name);
  if (!found) co_return 1;
  const engine::SavedConnection connection = *found;
  if (command == "login") co_return co_await login_ssm(connection);
  // "restart" is "connect" with the old sessions ended first. If ending them fails, no new forward
  // is opened.
  if (command == "restart") {
    auto ended = co_await end_aws_sessions(engine, connection, options.all);
    if (!ended) {
      print_cli_error(ended.error());
      co_return 1;
    }
  }
  // Reached by "connect" and "restart"; the other words accepted by is_ssm_command have returned
  // above.
  co_return co_await run_ssm_forward(connection, options.port);
}

}  // namespace

base::Async<void> list_ssm_connections(std::vector<engine::SavedConnection> connections,
                                       engine::EngineContext engine) {
  const auto ssm = ssm_connections_of(connections);
  if (ssm.empty()) {
    write_out("No saved connection uses AWS SSM.\n");
    co_return;
  }
  // Written before AWS is asked, so the saved connections show while the session lists are still
  // being fetched.
  write_out(print_ssm_sessions(ssm_connection_rows(ssm)) + "\n\nOpen AWS sessions\n");

  const auto groups = co_await engine::list_open_aws_sessions(engine->store);
  const auto rows = ssm_session_rows(groups, now_ms());
  std::string text;
  bool failed = false;
  for (const auto& group : groups) failed = failed || group.error.has_value();
  // The first row is the header, so more than one row means at least one session. "No open AWS
  // sessions." appears only when every group could be read, since a failed group may have sessions
  // that are not known here.
  if (rows.size() > 1) {
    text = print_ssm_sessions(rows) + "\n";
  } else if (!failed) {
    text = "No open AWS sessions.\n";
  }
  for (const auto& group : groups) {
    if (!group.error) continue;
    // A failed group adds a line below the table: no profile, message "Denied" and region
    // "eu-west-1" give "Profile default: Denied. eu-west-1".
    text += "Profile " + core::non_blank_trimmed(group.profile).value_or("default") + ": " + group.error->message +
            ".";
    if (const auto region = core::non_blank_trimmed(group.region)) text += " " + *region;
    text += "\n";
  }
  write_out(text);
}

// Collects the matching session ids first, then ends them one by one. `connection.ssm` must be
// set. When no session matches, nothing is ended and the result is still a success.
base::Async<core::Result<void>> end_aws_sessions(engine::EngineContext engine, engine::SavedConnection connection,
                                                 bool all) {
  const auto profile = core::non_blank_trimmed(connection.ssm->profile);
  const auto region = core::non_blank_trimmed(connection.ssm->region);
  const std::string target = trimmed(connection.ssm->target);

  const auto groups = co_await engine::list_open_aws_sessions(engine->store);
  std::vector<std::string> to_end;
  std::size_t left = 0;
  for (const auto& group : groups) {
    // Blank settings count as none here, so a connection without a region matches only a group
    // that has none either.
    if (group.profile != profile || group.region != region) continue;
    // A list that could not be read fails the whole call before any session is ended.
    if (group.error) co_return core::fail(*group.error);
    for (const auto& open : group.sessions) {
      if (open.session.target != target) continue;
      // Without `all`, sessions not marked `vesk` are counted, not ended, so the closing line can
      // mention them.
      if (all || open.vesk) {
        to_end.push_back(open.session.session_id);
      } else {
        ++left;
      }
    }
    break;
  }

  // Printed before the first session is ended, as other tools may lose theirs.
  if (all && !to_end.empty()) {
    write_out("Ending every session your AWS user has on " + target + ", including any another tool opened:\n");
  }
  for (const auto& id : to_end) {
    // The first failure stops the loop. Sessions ended before it stay ended and have already been
    // printed.
    auto ended = co_await core::terminate_aws_session(id, profile, region);
    if (!ended) co_return core::fail(std::move(ended.error()));
    write_out("Ended " + id + "\n");
  }
  // With `all` the count stays 0, so this hint appears only when --all would change something.
  if (left > 0) {
    const std::string count = left == 1 ? std::string("1 session") : std::to_string(left) + " sessions";
    write_out("Left " + count + " VESK did not start on " + target + " (another tool's). vesk ssm kill " +
              connection.name + " --all ends them too.\n");
  }
  co_return core::Result<void>();
}

// Needs `connection.ssm`. A signal during the start or while the forward is held gives exit 0; a
// failed start or a forward that ends by itself gives 1.
base::Async<int> run_ssm_forward(engine::SavedConnection connection, std::optional<std::uint16_t> local_port) {
  if (connection.engine == core::EngineKind::Sqlite) {
    write_err(connection.name + " has no server port.\n");
    co_return 1;
  }
  const std::uint16_t remote_port = connection.port.value_or(engine::default_server_port(connection.engine));
  // The port from the command line wins over the saved one. With neither, the setting stays empty
  // and the port in use is read from forward->local_port.
  const core::SsmSettings settings{trimmed(connection.ssm->target), core::non_blank_trimmed(connection.ssm->profile),
                                   core::non_blank_trimmed(connection.ssm->region),
                                   local_port ? local_port : connection.ssm->local_port};
  const std::string host = trimmed(connection.host);

  // Installed before the forward starts, so Ctrl-C during a slow start reaches the race below
  // instead of ending the process by the default action.
  const auto signals = stop_signals(co_await asio::this_coro::executor);
  if (!signals) co_return 1;
  const auto tools = core::find_aws_binaries();

  auto start = core::start_ssm_forward_for_tunnel(std::nullopt, forward_start_limit, tools, settings, host,
                                                  remote_port);
  auto started = co_await base::race(std::move(start), next_signal(*signals));
  if (started.index() == 1) {
    write_out("Stopped.\n");
    co_return 0;
  }
  auto& forward = std::get<0>(started);
  if (!forward) {
    print_cli_error(forward.error());
    // The hint depends on the exact message as well as the kind; if the core words it differently,
    // the hint no longer appears.
    if (forward.error().kind == core::ErrorKind::Auth && forward.error().message == "Your AWS sign-in has expired") {
      write_err("Run: vesk ssm login " + connection.name + "\n");
    }
    co_return 1;
  }

  write_out(connection.name + ": 127.0.0.1:" + std::to_string(forward->local_port) + " to " + host + ":" +
            std::to_string(remote_port) + " through " + settings.target + " (session " +
            forward->session_id.value_or("unknown") + "). Ctrl-C to stop.\n");

  auto ended = co_await base::race(core::watch_ssm_forward_end(*forward), next_signal(*signals));
  if (ended.index() == 1) {
    // Dropping the forward ends it and its AWS session.
    { core::SsmForward stopping = std::move(*forward); }
    write_out("Stopped.\n");
    co_return 0;
  }
  print_cli_error(std::get<0>(ended));
  co_return 1;
}

// Checks the words in order: scan, help, known command. Data is opened after all three, so a
// typing mistake is answered without it.
base::Async<int> run_ssm_cli(CommandArgs args) {
  auto read = read_ssm_command(args);
  if (!read) {
    usage_error(read.error());
    co_return 2;
  }
  const SsmCommandOptions options = std::move(*read);
  if (is_ssm_help(options)) {
    write_out(ssm_help_text);
    co_return 0;
  }
  if (!is_ssm_command(*options.command)) {
    usage_error("Unknown command " + *options.command);
    co_return 2;
  }

  auto opened = co_await open_command_data();
  if (!opened) co_return 2;
  engine::EngineContext engine = std::move(*opened);
  // The code is kept until the connections are closed, so each normal return of the command,
  // failed or not, passes through the close.
  const int code = co_await run_opened_command(options, engine);
  co_await engine::close_all_connections(engine);
  co_return code;
}

}  // namespace vesk::server
