// The UI server role: start-up in a fixed order, serving until the first
// shutdown trigger, then a shutdown bounded by a time limit.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/oneshot.h"
#include "base/async/race.h"
#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/fs/write_all.h"
#include "base/runtime/run_blocking.h"
#include "core/aws/own_ssm_sessions.h"
#include "core/aws/ssm_sessions_path.h"
#include "core/bridge/core_client.h"
#include "engine/agents/approvals.h"
#include "engine/connection_import/foreign_database.h"
#include "engine/connections/file_keychain.h"
#include "engine/transfer/tool_sessions.h"
#include "engine/owner_files/data_folder_leftovers.h"
#include "engine/owner_files/stale_parts.h"
#include "engine/owner_files/started_parts.h"
#include "engine/sessions/close_all.h"
#include "engine/sessions/last_session.h"
#include "engine/sessions/connection_watchdog.h"
#include "engine/shell/saved_connections_watch.h"
#include "engine/store/store.h"
#include "engine/themes/gallery/gallery_client.h"
#include "engine/store/unsaved_secrets.h"
#include "engine/transfer/backup_run.h"
#include "engine/state/shell_state.h"
#include "engine/workspace/load_workspace.h"
#include "engine/workspace/tabs_saving.h"
#include "server/entry/roles.h"
#include "server/http/router.h"
#include "server/http/serving_task.h"
#include "server/http/static_files.h"
#include "server/startup/agent_token.h"
#include "server/startup/discovery.h"
#include "server/startup/instance_lock.h"
#include "server/startup/older_data.h"
#include "server/startup/server_options.h"
#include "server/startup/stdin_watch.h"

namespace vesk::server {

namespace {

namespace asio = boost::asio;
using ServerResult = std::expected<void, TopLevelError>;

constexpr auto connection_upkeep_period = std::chrono::seconds(60);
constexpr auto saved_connection_watch_period = std::chrono::seconds(2);
constexpr auto shutdown_limit = std::chrono::seconds(3);
constexpr auto tool_jobs_stop_limit = std::chrono::seconds(6);
constexpr std::uint32_t dispatch_count = 1000;
constexpr auto session_time = std::chrono::seconds(30);

void write_line(int fd, std::string line) {
  line.push_back('\n');
  base::write_all(fd, line);
}

void log_line(std::string text) { write_line(STDERR_FILENO, "vesk-server: " + std::move(text)); }

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

template <class T>
base::AbortOnDrop<T> start_task(const asio::any_io_executor& executor, base::Async<T> work) {
  return base::AbortOnDrop<T>(base::spawn(executor, std::move(work)));
}

base::Async<int> next_signal(asio::signal_set& signals) {
  auto [error, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  if (error) throw boost::system::system_error(error);
  co_return number;
}

// The server is ending: a stop signal that was sent along with the trigger
// that won may still wait for the thread the kernel chose to take it, and
// would end the process once the signal set has gone and put the default
// action back. Ignoring the signals drops such a pending one; SIGHUP is a
// stop trigger like the other two, so it is dropped as well.
void drop_stop_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, nullptr);
  ::sigaction(SIGINT, &ignore, nullptr);
  ::sigaction(SIGHUP, &ignore, nullptr);
}

base::Async<void> save_tabs_and_close(engine::EngineContext engine) {
  try {
    auto save = [shell = engine->shell] { return engine::save_tabs_locked(*shell); };
    auto saved = co_await base::run_blocking(std::move(save));
    if (!saved) log_line("Could not save the open tabs: " + saved.error().what());
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    log_line(std::string("the tabs could not be written: ") + e.what());
  } catch (const std::exception& e) {
    log_line(std::string("the tabs could not be written: ") + e.what());
  }
  co_await engine::close_all_connections(engine);
}

}  // namespace

base::Async<ServerResult> run_server() {
  const auto executor = co_await asio::this_coro::executor;
  const FolderEnvironment env = read_folder_environment();
  auto options = read_server_options(process_arguments(), environment_value("VESK_TOKEN"), env);
  if (!options) co_return std::unexpected(TopLevelError{options.error(), {}});
  const DataPaths paths = data_paths_for(options->database_path);

  auto secure = [folder = paths.data_folder, anchor = options->folder_anchor] {
    return secure_data_folder(folder, anchor);
  };
  auto secured = co_await base::run_blocking(std::move(secure));
  if (!secured) co_return std::unexpected(TopLevelError{secured.error(), {}});

  // Calls are named before they are awaited: g++ 12 mishandles temporaries
  // with captures inside a co_await expression.
  auto take_lock = [folder = paths.data_folder] { return take_instance_lock(folder); };
  auto lock = co_await base::run_blocking(std::move(take_lock));
  if (!lock) {
    write_line(STDERR_FILENO, "VESK could not take its instance lock: " + lock.error().message());
  } else if (lock->state == LockOutcome::State::Busy) {
    write_line(STDERR_FILENO, lock->holder_pid ? "VESK is already running (pid " + std::to_string(*lock->holder_pid) +
                                                     ") on this data directory."
                                               : std::string("VESK is already running on this data directory."));
    std::fflush(nullptr);
    std::_Exit(3);
  }

  // What the backups of an app that crashed or was killed left behind; no
  // other app runs on this folder now (the lock above).
  auto sweep_backups = [folder = paths.data_folder] { engine::sweep_backup_parts(folder); };
  co_await base::run_blocking(std::move(sweep_backups));

  if (!options->data_dir_given) {
    if (auto folders = find_older_data_dir(env)) {
      auto copy = [folders = *folders] { return copy_older_data(folders.first, folders.second); };
      auto copied = co_await base::run_blocking(std::move(copy));
      const std::string older = folders->second.string();
      if (!copied) {
        log_line("warning: could not copy your data from " + older + ": " + copied.error().message);
      } else if (copied->kind == CopyOutcome::Kind::Copied) {
        log_line("copied your data from " + older + " (the old folder is untouched)");
      }
    }
  }

  auto open_store = [database = options->database_path, folder = paths.data_folder] {
    auto keychain = std::make_shared<engine::FileKeychain>(folder);
    // What a process killed half-way through a write left behind goes
    // before anything reads the folder: temporary files, and the secrets a
    // cut-short connection save staged around its rows.
    engine::sweep_data_folder_leftovers(folder, *keychain, engine::process_running);
    auto opened = engine::Store::open(database, keychain);
    if (opened) {
      if (auto swept = engine::settle_connection_secrets(**opened, *keychain, engine::process_running); !swept) {
        log_line("warning: could not settle the secrets of cut-short connection saves: " + swept.error().what());
      }
      engine::sweep_started_parts(**opened, engine::process_running);
    }
    return opened;
  };
  auto store = co_await base::run_blocking(std::move(open_store));
  if (!store) {
    // The store's text names neither the file nor the folder it is in.
    co_return std::unexpected(
        TopLevelError{store.error().what(), {"opening the state database " + options->database_path.string()}});
  }

  core::set_ssm_sessions_path(paths.ssm_sessions);
  // Before any forward of ours opens: one left by a process of the app that
  // died would hold its port and its session.
  co_await base::run_blocking([] { core::end_ssm_forwards_of_gone_processes(); });
  auto core = core::spawn_core_bridge(core::CoreConfig{paths.known_hosts.value_or(""), std::nullopt});
  if (!core) co_return std::unexpected(TopLevelError{core.error().message, {}});
  engine::EngineContext engine = engine::load_workspace(executor, std::move(*core), std::move(*store));
  engine::set_last_session_recording(*engine, true);

  // The watcher thread sends once standard input ends. Without the option
  // the sender stays here unused, so that trigger never comes.
  auto [stdin_sender, stdin_ended] = base::oneshot_channel<bool>();
  if (options->exit_on_stdin_eof) {
    std::thread([sender = std::move(stdin_sender)]() mutable {
      watch_stdin_eof();
      sender.send(true);
    }).detach();
  }

  // Kept until the server returns: while the set lives, a second signal
  // during shutdown does not end the process.
  asio::signal_set signals(executor);
  boost::system::error_code signal_error;
  signals.add(SIGTERM, signal_error);
  signals.add(SIGINT, signal_error);
  // A closed terminal ends the server as a termination request does, tabs
  // saved and "mcp.json" removed.
  signals.add(SIGHUP, signal_error);

  auto upkeep = start_task(executor, engine::run_connection_watchdog(engine, connection_upkeep_period));
  auto watcher = start_task(executor, engine::watch_saved_connections(engine, saved_connection_watch_period));

  std::string agent_token = make_agent_token();
  if (agent_token == options->web_token) throw std::logic_error("the agent token must differ from the web token");

  std::optional<std::filesystem::path> web_folder;
  if (options->web_folder) {
    auto checked = check_web_folder(*options->web_folder);
    if (!checked) co_return std::unexpected(TopLevelError{checked.error(), {}});
    web_folder = std::move(*checked);
  }

  asio::ip::tcp::acceptor listener(executor);
  boost::system::error_code bind_error;
  const asio::ip::tcp::endpoint wanted(asio::ip::make_address_v4("127.0.0.1"), options->port);
  listener.open(wanted.protocol(), bind_error);
  if (!bind_error) listener.set_option(asio::socket_base::reuse_address(true), bind_error);
  if (!bind_error) listener.bind(wanted, bind_error);
  if (!bind_error) listener.listen(asio::socket_base::max_listen_connections, bind_error);
  asio::ip::tcp::endpoint bound;
  if (!bind_error) bound = listener.local_endpoint(bind_error);
  if (bind_error) {
    co_return std::unexpected(
        TopLevelError{bind_error.message(), {"listening on 127.0.0.1:" + std::to_string(options->port)}});
  }
  const std::uint16_t port = bound.port();

  auto router = build_router(engine, options->web_token, agent_token, dispatch_count, web_folder, session_time);
  auto serving =
      start_task(executor, run_serving_task(std::move(listener), std::move(router), http_limits_for_process()));

  write_discovery(paths.data_folder, Discovery{port, agent_token, static_cast<std::uint32_t>(::getpid()),
                                               std::string(server_version)});
  write_line(STDOUT_FILENO, "READY " + std::to_string(port));

  // The first trigger wins; the waits that lose are dropped, and dropping the
  // serving task's wait aborts it: the listener stops accepting, and
  // connections already open are not waited for.
  auto serving_ended = std::move(serving).join();
  auto stdin_wait = stdin_ended.recv();
  auto signal_wait = next_signal(signals);
  auto other_triggers = base::race(std::move(stdin_wait), std::move(signal_wait));
  auto trigger = co_await base::race(std::move(serving_ended), std::move(other_triggers));
  drop_stop_signals();

  upkeep.abort();
  watcher.abort();
  // A read of another program's database holds a blocking thread, which
  // the runtime waits for when it stops.
  engine::connection_import::stop_foreign_reads();
  // Gallery requests in flight end now and queued ones never start.
  engine::stop_gallery_requests();
  remove_discovery(paths.data_folder);
  engine::close_all_approvals(engine);

  // A backup or restore still running ends first, while its connection can
  // still end the tool's statement on the server; a MariaDB restore says
  // what it may have left.
  if (!co_await base::with_timeout(tool_jobs_stop_limit, engine::stop_tool_jobs(engine))) {
    log_line("a backup or restore did not end in time");
  }
  auto closing = save_tabs_and_close(engine);
  if (!co_await base::with_timeout(shutdown_limit, std::move(closing))) {
    log_line("shutdown took longer than " + std::to_string(shutdown_limit.count()) + " s, exiting");
  }

  // The tasks and the engine handle go as the function returns. The lock
  // does not: work still ending on the runtime (a blocking call it waits
  // for) belongs to this server, so a second one may start only once the
  // process has ended, when the system closes the lock file.
  if (lock && lock->state == LockOutcome::State::Held) static_cast<void>(lock->file.release());
  if (trigger.index() == 0) {
    const auto& served = std::get<0>(trigger);
    if (!served && served.error().kind == base::JoinError::Kind::Failed) {
      co_return std::unexpected(TopLevelError{exception_text(served.error().exception), {}});
    }
    // The serving task has written its line; the exit code says it too.
    if (served && *served) co_return std::unexpected(TopLevelError{served->message(), {}, true});
  }
  co_return ServerResult();
}

}  // namespace vesk::server
